// Paths from the program are text in an escaped form: a byte of a name that is not UTF-8 travels as
// the character U+EF00 + byte (U+EF80..U+EFFF, private use), so that the path handed back opens
// the very file. Such a path is shown as the program shows names: U+FFFD for each of those bytes.

const kEscapedByte = /[\uEF80-\uEFFF]/g;

/** The text to show for `path`, an escaped path from the program. */
export function shownPath(path) {
  return path.replace(kEscapedByte, '\uFFFD');
}
