// Printing by the station from the photo's file ("printPhotoFile"): the station reads the stored
// slide, makes the slide again once it is gone (published photos), or reads the original, and prints
// it; the image's bytes never travel through the page. A station that does not know the command
// (or a config with `stationPreparing` false) leaves the image to the page: it reads the stored
// slide, or has its worker make one from the original, and sends the bytes with "printPhoto".

import { stationHas } from './station_commands.js';

export function createStationPrinter({ bridge, enabled = () => true }) {
  const has = stationHas(bridge, 'printPhotoFile');

  return {
    // Whether prints go to the station as files. Asked once, before the first print: a request
    // without parameters is refused at once ("Eksik veri") by a station that has the command.
    async available() {
      if (!enabled()) return false;
      return has();
    },
    // "printPhotoFile" for the photo of `item` ({path, slideFile}) with `source` ("slide" or
    // "original") and the print's other parameters as "printPhoto" takes them. The reply is
    // "printPhoto"'s, or {ok: false, error, imageError: true} when the station could not read or
    // make the image (nothing went to the printer).
    print(item, source, params) {
      return bridge.call('printPhotoFile', { ...params, path: item.path, slideFile: item.slideFile || '', source });
    },
  };
}
