import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { ControlCenterApp } from '../control-center-app';

it('shows the product name and that the Control Center is coming', () => {
  render(<ControlCenterApp />);

  expect(screen.getByRole('heading', { level: 1, name: 'Tallowquill' })).toBeTruthy();
  expect(screen.getByText(/Control Center/)).toBeTruthy();
});
