import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { UpdateBanner, updateFailureText } from '../update-banner';

it.each([
  ['the update check failed: HTTP request failed: Timeout was reached', 'Update check failed: HTTP request failed: Timeout was reached'],
  ['the update check failed: the server answered 503 Service Unavailable', 'Update check failed: the server answered 503 Service Unavailable'],
  ['the update download failed: the server answered 404 Not Found', 'Update download failed: the server answered 404 Not Found'],
  ["the update's signature does not match the package", "Update check failed: the update's signature does not match the package"],
  ['no update endpoint is configured', 'Update check failed: no update endpoint is configured'],
])('the host text %j reads %j', (message, line) => {
  expect(updateFailureText(message)).toBe(line);
});

it('names the failed step once in the banner, without a button', () => {
  render(
    <UpdateBanner
      state={{ status: 'error', message: 'the update check failed: the server answered 500 Internal Server Error' }}
      onInstall={() => {}}
    />,
  );
  expect(screen.getByRole('status').textContent).toBe('Update check failed: the server answered 500 Internal Server Error');
  expect(screen.queryByRole('button')).toBeNull();
});
