// The preparing worker: decodes and resizes photos away from the page's thread.
import { runJob } from './image_pipeline.js';

self.onmessage = async (e) => {
  const { id, op, buffer, opts } = e.data;
  let result;
  try {
    result = await runJob(op, buffer, opts);
  } catch (err) {
    result = { ok: false, error: String(err?.message ?? err) };
  }
  // A preview's pixels for the faces worker and a decoded view for the page are handed over, not copied.
  const pixels = result?.pixels?.data?.buffer;
  self.postMessage({ id, result }, [pixels, result?.view].filter(Boolean));
};
