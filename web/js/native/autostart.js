// Starting the station when the user logs in. The native side keeps it as an autostart entry of the
// desktop session ("getAutostart", "setAutostart"), not in config.json: the session reads it, and the
// user may also turn it off in the session's own settings.

export const AUTOSTART_FAILED = 'Oturum açılınca başlatma ayarı değiştirilemedi.';

export function createAutostart(bridge) {
  let known = null; // what the native side last reported; null: unknown (an older station)

  function take(reply) {
    if (reply && typeof reply.enabled === 'boolean') known = reply.enabled;
  }

  return {
    // true or false, or null when the station cannot tell (the checkbox is then disabled).
    async read() {
      const reply = await bridge.call('getAutostart');
      if (reply.ok === true) take(reply);
      else known = null;
      return known;
    },
    // Asks for `enabled` when it differs from what is known. { ok, enabled, error? }
    async set(enabled) {
      if (typeof enabled !== 'boolean') throw new TypeError('enabled must be a boolean');
      if (known === enabled) return { ok: true, enabled };
      const reply = await bridge.call('setAutostart', { enabled });
      take(reply);
      if (reply.ok === true) return { ok: true, enabled: known };
      return { ok: false, enabled: known, error: typeof reply.error === 'string' && reply.error ? reply.error : AUTOSTART_FAILED };
    },
    known: () => known,
  };
}
