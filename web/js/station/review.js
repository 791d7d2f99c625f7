// The photographer's say: publishing paused and resumed, photos approved, rejected and restored
// while review is on, and failed photos tried again.

import { createApprovalClock } from '../rules/control.js';
import { FILES } from '../rules/state_files.js';

export function createReview(ctx) {
  const { now } = ctx;
  let approvalStamp = createApprovalClock(now);
  let restoredPaused = false;

  // After the session was read back: approvals go on from the last one, and a pause that was
  // stored says so.
  function restored(queued) {
    approvalStamp = createApprovalClock(now, queued);
    restoredPaused = ctx.settings.publishingPaused;
  }

  async function setPaused(paused) {
    ctx.settings = { ...ctx.settings, publishingPaused: Boolean(paused) };
    restoredPaused = false;
    await ctx.save(FILES.config);
    ctx.emit('status', ctx.status());
    ctx.pump();
  }

  // Photos already prepared but not approved wait for review once review is turned on.
  function holdUnapprovedForReview() {
    let any = false;
    for (const item of ctx.items) {
      if (item.state === 'ready' && !(item.approvedAt > 0) && ctx.move(item.qid, 'holdForReview')) any = true;
    }
    if (any) ctx.save(FILES.queue);
  }

  // Approves, rejects or restores the photos given, in that order. Returns how many changed.
  async function decide(qids, event) {
    let changed = 0;
    for (const qid of qids) {
      const data = event === 'approve' ? { approvedAt: approvalStamp() } : { rejectedAt: now() };
      const item = ctx.move(qid, event, data);
      if (!item) continue;
      changed += 1;
      if (event === 'approve') ctx.autoPrint(item, 'approved');
    }
    if (!changed) return 0;
    ctx.emit('status', ctx.status());
    ctx.pump();
    await ctx.save(FILES.queue);
    ctx.printQueue.kick();
    return changed;
  }

  async function retry(qid) {
    const item = ctx.move(qid, 'retry');
    if (!item) return false;
    await ctx.save(FILES.queue);
    ctx.emit('status', ctx.status());
    ctx.pump();
    return true;
  }

  async function retryAllFailed() {
    const failed = ctx.items.filter((i) => i.state === 'failed').map((i) => i.qid);
    for (const qid of failed) ctx.move(qid, 'retry');
    if (failed.length) {
      await ctx.save(FILES.queue);
      ctx.emit('status', ctx.status());
      ctx.pump();
    }
    return failed.length;
  }

  ctx.restoredPaused = () => restoredPaused;
  return { restored, setPaused, holdUnapprovedForReview, decide, retry, retryAllFailed };
}
