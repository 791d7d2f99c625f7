// Small readers and writers for the fields of "Ayarlar", shared by its sections.

export function setRadio(form, name, value) {
  for (const r of form.querySelectorAll(`input[name=${name}]`)) r.checked = r.value === value;
}

export function readRadio(form, name, fallback) {
  return form.querySelector(`input[name=${name}]:checked`)?.value ?? fallback;
}

// Text fields: the form's value for each name, and back.
export function setTexts(form, names, settings) {
  for (const k of names) form.elements[k].value = settings[k];
}

export function readTexts(form, names) {
  return Object.fromEntries(names.map((k) => [k, form.elements[k].value]));
}

// Check boxes: the same for booleans.
export function setChecks(form, names, settings) {
  for (const k of names) form.elements[k].checked = settings[k];
}

export function readChecks(form, names) {
  return Object.fromEntries(names.map((k) => [k, form.elements[k].checked]));
}
