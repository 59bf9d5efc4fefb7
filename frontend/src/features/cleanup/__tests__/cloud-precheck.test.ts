import { describe, expect, it } from 'vitest';
import { OFFLINE_TEXT, SIGN_IN_TEXT, cloudPrecheck, isOnline } from '../cloud-precheck';

describe('cloudPrecheck', () => {
  it('has the texts the user is shown', () => {
    expect(OFFLINE_TEXT).toBe(
      'You are offline. Switch to Local in Transcription settings, or connect to the internet for cloud transcription.',
    );
    expect(SIGN_IN_TEXT).toBe('Sign in to use cloud transcription.');
  });

  it.each([
    ['streaming', true, true, null],
    ['batch', true, true, null],
    ['streaming', false, false, OFFLINE_TEXT],
    ['batch', true, false, OFFLINE_TEXT],
    ['streaming', false, true, SIGN_IN_TEXT],
    ['batch', false, true, SIGN_IN_TEXT],
    ['local', false, false, null],
    ['something else', false, false, null],
  ] as const)('engine %s, signed in %s, online %s: %j', (engine, signedIn, online, expected) => {
    expect(cloudPrecheck(engine, signedIn, online)).toBe(expected);
  });
});

describe('isOnline', () => {
  it.each([
    [{ onLine: true }, true],
    [{ onLine: false }, false],
    [{}, true],
    [undefined, true],
  ])('%j is %s', (nav, expected) => {
    expect(isOnline(nav)).toBe(expected);
  });
});
