/** Words of a text: the non-empty pieces left when it is split at runs of white space. */
export function countWords(text: string): number {
  return text.split(/\s+/).filter((piece) => piece !== '').length;
}
