/**
 * The text of a failure: native commands reject with their error text as a plain string, page
 * code throws Error objects; anything else is turned into text as it is.
 */
export function errorMessage(failure: unknown): string {
  if (failure instanceof Error) {
    return failure.message;
  }
  return typeof failure === 'string' ? failure : String(failure);
}
