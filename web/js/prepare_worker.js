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
  self.postMessage({ id, result });
};
