// The short message at the bottom of the window.

export function createToast($) {
  let timer = 0;
  return function toast(text, ms = 4500) {
    const el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(() => { el.hidden = true; }, ms);
  };
}
