// Delays before trying the web service again while it cannot be reached:
// a few seconds at first, doubling, never more than a minute.

export const RETRY_FIRST_MS = 2000;
export const RETRY_MAX_MS = 60000;

// attempt 0 is the first retry after the first failure. `jitter` in [0, 1) spreads
// stations that went offline together; 0 gives the plain schedule.
export function retryDelayMs(attempt, jitter = 0) {
  const n = Number.isInteger(attempt) && attempt > 0 ? Math.min(attempt, 30) : 0;
  const base = Math.min(RETRY_FIRST_MS * 2 ** n, RETRY_MAX_MS);
  const spread = Math.min(Math.max(jitter, 0), 0.999) * 0.2 * base;
  return Math.min(Math.round(base - spread), RETRY_MAX_MS);
}
