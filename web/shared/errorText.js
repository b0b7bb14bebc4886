// The text of a failure as the pages show and log it: a rejected bridge call gives its text, an
// Error its message, anything else its string form.

export function errorText(error) {
  return typeof error === 'string' ? error : (error?.message ?? String(error));
}
