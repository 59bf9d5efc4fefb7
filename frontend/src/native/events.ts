// Native events the page listens to.

import { type UnlistenFn, listen } from './bridge';
import type { AudioFormatInfo } from './commands';

export const AUDIO_FORMAT_INFO_EVENT = 'audio-format-info';

/** Calls `handler` with the format of every capture start; resolves with the function that stops. */
export function listenAudioFormatInfo(handler: (format: AudioFormatInfo) => void): Promise<UnlistenFn> {
  return listen<AudioFormatInfo>(AUDIO_FORMAT_INFO_EVENT, (event) => handler(event.payload));
}
