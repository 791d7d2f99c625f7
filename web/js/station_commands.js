// Which of its newer commands the station has. A station answers a command it does not know with
// "Bilinmeyen komut: <cmd>"; one that has the command refuses a request without parameters at once
// ("Eksik veri"), so asking costs one round trip and no work on the native side.

// The station's answer to a command it does not know.
export const unknownCommand = (r) => !r?.ok && typeof r?.error === 'string' && r.error.startsWith('Bilinmeyen komut');

// -> has(): whether the station knows `cmd`, asked with an empty request the first time and known from
// then on. Callers asking while the question is on its way share it. A request that cannot be posted
// at all (no station behind the page) rejects, and is asked again next time.
export function stationHas(bridge, cmd) {
  let known = null;
  let asking = null;
  return function has() {
    if (known !== null) return Promise.resolve(known);
    asking ??= bridge.call(cmd, {}).then((r) => {
      known = !unknownCommand(r);
      return known;
    }).finally(() => {
      asking = null;
    });
    return asking;
  };
}
