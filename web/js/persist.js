// Writes the state files through "saveFileState", one write per file at a time. Requests that
// arrive while a write runs are folded into one more write, which takes the state at the moment it
// starts; the promise of a request settles once a write that includes its change is done.

export function createPersister(save, { onError } = {}) {
  const producers = new Map();
  const slots = new Map();

  function slot(file) {
    let s = slots.get(file);
    if (!s) {
      s = { dirty: false, running: false, waiters: [] };
      slots.set(file, s);
    }
    return s;
  }

  async function drain(file, s) {
    s.running = true;
    while (s.dirty) {
      s.dirty = false;
      const waiters = s.waiters;
      s.waiters = [];
      try {
        const reply = await save(file, producers.get(file)());
        if (!reply || reply.ok !== true) onError?.(file, new Error('saveFileState refused'));
      } catch (err) {
        onError?.(file, err);
      }
      for (const w of waiters) w();
    }
    s.running = false;
  }

  return {
    register(file, produce) {
      producers.set(file, produce);
    },
    request(file) {
      if (!producers.has(file)) throw new Error(`persist: no producer for ${file}`);
      const s = slot(file);
      s.dirty = true;
      const done = new Promise((resolve) => s.waiters.push(resolve));
      if (!s.running) drain(file, s);
      return done;
    },
    idle() {
      return [...slots.values()].every((s) => !s.running && !s.dirty);
    },
  };
}
