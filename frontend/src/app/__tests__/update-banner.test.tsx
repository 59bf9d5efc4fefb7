import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { UpdateBanner, updateFailureText } from '../update-banner';
import type { UpdateStep } from '../update-flow';

it.each<[UpdateStep, string, string]>([
  ['check', 'the update check failed: HTTP request failed: Timeout was reached', 'Update check failed: HTTP request failed: Timeout was reached'],
  ['check', 'the update manifest is not JSON', 'Update check failed: the update manifest is not JSON'],
  ['download', 'the update download failed: the server answered 404 Not Found', 'Update download failed: the server answered 404 Not Found'],
  ['download', 'the update download was cut short: 5 of 9 bytes arrived', 'Update download failed: the download was cut short: 5 of 9 bytes arrived'],
  ['download', "the update's signature does not match the package", "Update download failed: the update's signature does not match the package"],
  ['install', 'the program file /opt/tq cannot be replaced: Permission denied', 'Update install failed: the program file /opt/tq cannot be replaced: Permission denied'],
  // A step the text does not name keeps the text whole.
  ['install', 'the update download failed: the server answered 404 Not Found', 'Update install failed: the update download failed: the server answered 404 Not Found'],
])('the %s step with the host text %j reads %j', (step, message, line) => {
  expect(updateFailureText(step, message)).toBe(line);
});

it('names the failed step once in the banner, without a button', () => {
  render(
    <UpdateBanner
      state={{ status: 'error', step: 'download', message: 'the update download failed: the server answered 500 Internal Server Error' }}
      onInstall={() => {}}
    />,
  );
  expect(screen.getByRole('status').textContent).toBe('Update download failed: the server answered 500 Internal Server Error');
  expect(screen.queryByRole('button')).toBeNull();
});
