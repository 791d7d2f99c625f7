// Printing by the station from the photo's file ("printPhotoFile"): the station reads the stored
// slide, makes the slide again once it is gone (published photos), or reads the original, and
// prints it; the image's bytes never travel through the page.

// "printPhotoFile" for the photo of `item` ({path, slideFile}) with `source` ("slide" or
// "original") and the print's other parameters as "printPhoto" takes them. The reply is
// "printPhoto"'s, or {ok: false, error, imageError: true} when the station could not read or make
// the image (nothing went to the printer).
export function printPhotoFile(bridge, item, source, params) {
  return bridge.call('printPhotoFile', { ...params, path: item.path, slideFile: item.slideFile || '', source });
}
