import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { type HotkeyKeyEvent, comboFromKeyEvent, hotkeyKeyName, splitHotkey } from '../hotkey-capture';
import { SettingsPanel } from '../settings-panel';
import { panelProps } from './panel-props';

const press = (key: string, held: Partial<Omit<HotkeyKeyEvent, 'key'>> = {}): HotkeyKeyEvent => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...held,
});

describe('comboFromKeyEvent', () => {
  it.each([
    ['Ctrl and space', press(' ', { ctrlKey: true }), 'Ctrl+Space'],
    ['modifiers in fixed order', press('v', { shiftKey: true, ctrlKey: true, metaKey: true, altKey: true }), 'Ctrl+Alt+Shift+Super+V'],
    ['shifted digit gives its symbol', press('!', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+!'],
    ['function key', press('F12', { altKey: true }), 'Alt+F12'],
    ['arrow', press('ArrowUp', { ctrlKey: true }), 'Ctrl+Up'],
    ['named key', press('Backspace', { ctrlKey: true }), 'Ctrl+Backspace'],
    ['letter without modifier', press('a'), null],
    ['Tab without modifier', press('Tab'), null],
    ['F-key without modifier', press('F5'), null],
    ['lone Control', press('Control', { ctrlKey: true }), null],
    ['lone Shift', press('Shift', { shiftKey: true }), null],
    ['Home', press('Home', { ctrlKey: true }), null],
    ['PageUp', press('PageUp', { ctrlKey: true }), null],
    ['Insert', press('Insert', { ctrlKey: true }), null],
    ['F without digits', press('Fn', { ctrlKey: true }), null],
  ])('%s', (_name, event, expected) => {
    expect(comboFromKeyEvent(event)).toBe(expected);
  });

  it.each([
    [' ', 'Space'],
    ['q', 'Q'],
    ['Escape', 'Esc'],
    ['ArrowLeft', 'Left'],
    ['Enter', 'Enter'],
    ['Delete', 'Delete'],
    ['F1', 'F1'],
    ['Home', null],
    ['Dead', null],
  ])('hotkeyKeyName(%j) is %j', (key, expected) => {
    expect(hotkeyKeyName(key)).toBe(expected);
  });

  it('splits a shortcut into key names, dropping empty parts', () => {
    expect(splitHotkey('Ctrl+Shift+V')).toEqual(['Ctrl', 'Shift', 'V']);
    expect(splitHotkey('Escape')).toEqual(['Escape']);
    expect(splitHotkey('')).toEqual([]);
  });
});

describe('capturing a shortcut', () => {
  const setup = () => {
    const props = panelProps('settings', { settings: { recordHotkey: 'Ctrl+Space' } });
    render(<SettingsPanel {...props} />);
    const button = screen.getByRole('button', { name: 'Record hotkey' });
    return { props, button };
  };

  const startCapture = (button: HTMLElement) => {
    button.focus();
    fireEvent.click(button);
    expect(button.textContent).toBe('Press shortcut...');
  };

  it('shows the stored shortcut as key caps', () => {
    const { button } = setup();
    expect([...button.querySelectorAll('kbd')].map((cap) => cap.textContent)).toEqual(['Ctrl', 'Space']);
  });

  it('keeps waiting through keys that make no shortcut, then writes the first one that does', () => {
    const { props, button } = setup();
    startCapture(button);

    fireEvent.keyDown(button, { key: 'a' });
    fireEvent.keyDown(button, { key: 'Control', ctrlKey: true });
    fireEvent.keyDown(button, { key: 'Home', ctrlKey: true });
    fireEvent.keyDown(button, { key: 'Enter' });
    expect(button.textContent).toBe('Press shortcut...');
    expect(props.onSettingChange).not.toHaveBeenCalled();

    fireEvent.keyDown(button, { key: 'r', ctrlKey: true, altKey: true });
    expect(props.onSettingChange).toHaveBeenCalledExactlyOnceWith('recordHotkey', 'Ctrl+Alt+R');
    expect(button.textContent).not.toBe('Press shortcut...');
  });

  it('keeps the focus on Tab while capturing', () => {
    const { button } = setup();
    startCapture(button);
    const tab = fireEvent.keyDown(button, { key: 'Tab' });
    expect(tab).toBe(false); // default prevented
    expect(document.activeElement).toBe(button);
    expect(button.textContent).toBe('Press shortcut...');
  });

  it.each([
    ['Escape', (button: HTMLElement) => fireEvent.keyDown(button, { key: 'Escape' })],
    ['focus lost', (button: HTMLElement) => fireEvent.blur(button)],
    ['the stored combination', (button: HTMLElement) => fireEvent.keyDown(button, { key: ' ', ctrlKey: true })],
  ])('ends without a write on %s', (_name, end) => {
    const { props, button } = setup();
    startCapture(button);
    end(button);
    expect(button.textContent).toBe('Ctrl+Space');
    expect(props.onSettingChange).not.toHaveBeenCalled();
  });

  it('suspends the shortcuts for the length of a capture', () => {
    const { props, button } = setup();
    expect(props.onCaptureStart).not.toHaveBeenCalled();
    startCapture(button);
    expect(props.onCaptureStart).toHaveBeenCalledTimes(1);
    expect(props.onCaptureEnd).not.toHaveBeenCalled();

    fireEvent.keyDown(button, { key: 'k', ctrlKey: true });
    expect(props.onCaptureEnd).toHaveBeenCalledTimes(1);
    expect(props.onCaptureStart).toHaveBeenCalledTimes(1);
  });

  it('gives the shortcuts back when another tab replaces the panel mid-capture', () => {
    const props = panelProps('settings');
    const view = render(<SettingsPanel {...props} />);
    startCapture(screen.getByRole('button', { name: 'Replay hotkey' }));
    view.rerender(<SettingsPanel {...props} panel="audio" />);
    expect(props.onCaptureEnd).toHaveBeenCalledTimes(1);

    view.rerender(<SettingsPanel {...props} panel="settings" />);
    expect(screen.getByRole('button', { name: 'Replay hotkey' }).textContent).toBe('Ctrl+Shift+V');
    expect(props.onCaptureStart).toHaveBeenCalledTimes(1);
  });

  it('captures in one field at a time', () => {
    const { button } = setup();
    startCapture(button);
    const replay = screen.getByRole('button', { name: 'Replay hotkey' });
    fireEvent.blur(button);
    fireEvent.click(replay);
    expect(button.textContent).toBe('Ctrl+Space');
    expect(replay.textContent).toBe('Press shortcut...');
  });

  it.each([
    ['the record shortcut', 'Replay hotkey', { key: ' ', ctrlKey: true }, 'Already used by the record shortcut'],
    ['the replay shortcut, spelt another way', 'Record hotkey', { key: 'v', ctrlKey: true, shiftKey: true }, 'Already used by the replay shortcut'],
    ['the cancel shortcut', 'Record hotkey', { key: 'x', altKey: true }, 'Already used by the cancel shortcut'],
  ])('refuses a chord that %s already holds, and says which', (_name, field, keys, text) => {
    const props = panelProps('settings', { settings: { cancelHotkey: 'Alt+X', replayHotkey: 'shift+ctrl+v' } });
    render(<SettingsPanel {...props} />);
    const button = screen.getByRole('button', { name: field });
    startCapture(button);
    fireEvent.keyDown(button, keys);
    expect(props.onSettingChange).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe(text);

    // The next capture clears the note; a free chord is taken.
    startCapture(button);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(button, { key: 'k', ctrlKey: true });
    expect(props.onSettingChange).toHaveBeenCalledExactlyOnceWith(field === 'Record hotkey' ? 'recordHotkey' : 'replayHotkey', 'Ctrl+K');
  });

  it('clears the note once the shortcuts change', () => {
    const props = panelProps('settings');
    const view = render(<SettingsPanel {...props} />);
    const button = screen.getByRole('button', { name: 'Replay hotkey' });
    startCapture(button);
    fireEvent.keyDown(button, { key: ' ', ctrlKey: true });
    expect(screen.getByRole('alert').textContent).toBe('Already used by the record shortcut');
    view.rerender(<SettingsPanel {...props} settings={{ ...props.settings, recordHotkey: 'Alt+R' }} />);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['the record shortcut', { cancelHotkey: 'Ctrl+Space' }, 'Already used by the record shortcut'],
    ['the replay shortcut, spelt another way', { cancelHotkey: 'shift+CTRL+v' }, 'Already used by the replay shortcut'],
  ])('shows a stored cancel shortcut that is also %s beside the cancel field, and keeps it', (_name, stored, text) => {
    const props = panelProps('settings', { settings: stored });
    const view = render(<SettingsPanel {...props} />);
    const cancel = screen.getByRole('button', { name: 'Cancel hotkey' });
    const note = () => screen.getByRole('button', { name: 'Cancel hotkey' }).closest('.hotkey-field')!.querySelector('[role=status]');
    expect(note()?.textContent).toBe(text);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(props.onSettingChange).not.toHaveBeenCalled();

    startCapture(cancel);
    fireEvent.keyDown(cancel, { key: 'q', altKey: true });
    expect(props.onSettingChange).toHaveBeenCalledExactlyOnceWith('cancelHotkey', 'Alt+Q');
    view.rerender(<SettingsPanel {...props} settings={{ ...props.settings, cancelHotkey: 'Alt+Q' }} />);
    expect(note()).toBeNull();
  });

  it('ignores key presses while not capturing', () => {
    const { props, button } = setup();
    const keyDown = fireEvent.keyDown(button, { key: 'x', ctrlKey: true });
    expect(keyDown).toBe(true);
    expect(props.onSettingChange).not.toHaveBeenCalled();
  });
});
