import { render, screen, within } from '@testing-library/react';
import { expect, it } from 'vitest';
import { HelpPage } from '../help-page';

it('shows the default shortcuts and the recommended settings as fixed text, with no control', () => {
  const { container } = render(<HelpPage />);

  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Help & Tips');
  expect(container.textContent).toContain('Settings → General → Reset to defaults');
  expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual([
    'Getting started',
    'Recommended settings',
    'Speed Mode (local AI)',
    'Streaming mode',
  ]);
  expect([...container.querySelectorAll('kbd')].map((key) => key.textContent)).toEqual([
    'Ctrl+Space',
    'Escape',
    'Ctrl+Shift+V',
  ]);
  const recommended = screen.getByRole('heading', { name: 'Recommended settings' }).parentElement!;
  expect(within(recommended).getAllByRole('listitem').map((item) => item.querySelector('strong')?.textContent)).toEqual([
    'Settings:',
    'Audio:',
    'Transcription:',
    'Afrikaans:',
    'Burmese:',
  ]);
  expect(container.querySelectorAll('a, button, input, select, textarea')).toHaveLength(0);
});
