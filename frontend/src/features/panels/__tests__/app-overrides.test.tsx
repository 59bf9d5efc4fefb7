import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { FocusedApp } from '../../../native/commands';
import { type AppOverride, DEFAULT_APP_OVERRIDES } from '../../settings/settings-model';
import {
  newOverrideId,
  overrideFromFocusedApp,
  overrideRefusal,
  removeAppOverride,
  saveAppOverride,
} from '../app-overrides';
import { SettingsPanel } from '../settings-panel';
import { panelProps } from './panel-props';

const entry = (id: string, fields: Partial<AppOverride> = {}): AppOverride => ({
  id,
  label: id,
  matchOn: 'exe',
  matchValue: `${id}.exe`,
  insertMode: 'type',
  ...fields,
});

describe('override logic', () => {
  it.each<[string, FocusedApp | null, Partial<AppOverride>]>([
    ['all fields', { name: 'Notes — draft', exe: 'notes.exe', className: 'NotesWnd' }, { label: 'Notes — draft', matchOn: 'exe', matchValue: 'notes.exe' }],
    ['no executable', { name: '', exe: '', className: 'konsole' }, { label: 'konsole', matchOn: 'class', matchValue: 'konsole' }],
    ['title only', { name: 'Terminal', exe: '', className: '' }, { label: 'Terminal', matchOn: 'name', matchValue: 'Terminal' }],
    ['no answer', null, { label: 'Current App', matchOn: 'name', matchValue: '' }],
  ])('detected window: %s', (_name, app, expected) => {
    expect(overrideFromFocusedApp(app, 'override-1')).toEqual({ id: 'override-1', insertMode: 'type', ...expected });
  });

  it('saves an edited entry in its place and a new one at the end', () => {
    const list = [entry('a'), entry('b'), entry('c')];
    expect(saveAppOverride(list, entry('b', { insertMode: 'paste' })).map((e) => [e.id, e.insertMode])).toEqual([
      ['a', 'type'],
      ['b', 'paste'],
      ['c', 'type'],
    ]);
    expect(saveAppOverride(list, entry('d')).map((e) => e.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(list.map((e) => e.id)).toEqual(['a', 'b', 'c']);
  });

  it('deletes by id and can leave an empty list', () => {
    expect(removeAppOverride([entry('a'), entry('b')], 'a').map((e) => e.id)).toEqual(['b']);
    expect(removeAppOverride([entry('a')], 'a')).toEqual([]);
  });

  it('never hands out an id already in the list', () => {
    expect(newOverrideId([], 1000)).toBe('override-1000');
    expect(newOverrideId([entry('override-1000'), entry('override-1001')], 1000)).toBe('override-1002');
  });

  it.each([
    ['a value with blanks around it', { matchValue: '  code.exe ' }, null],
    ['a blank match value', { matchValue: '   ' }, 'Enter a match value: an override without one matches no window.'],
    ['an empty label (allowed)', { label: '' }, null],
  ])('refusal for %s', (_name, fields, refusal) => {
    expect(overrideRefusal(entry('x', fields))).toBe(refusal);
  });
});

describe('App Overrides editor', () => {
  const setup = (detected: FocusedApp | null = null) => {
    const props = panelProps('insert', { onDetectFocusedApp: vi.fn(async () => detected) });
    render(<SettingsPanel {...props} />);
    const saved = () => props.onSettingChange.mock.calls.at(-1) as [string, AppOverride[]];
    return { props, saved };
  };
  const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
  const saveButton = () => screen.getByRole('button', { name: 'Save override' }) as HTMLButtonElement;
  const listItem = (label: string) => screen.getByText(label).closest('li') as HTMLElement;

  it('lists the stored overrides with their match and mode', () => {
    setup();
    expect(within(listItem('Konsole')).getByText('class: konsole')).toBeTruthy();
    expect(within(listItem('Konsole')).getByText('type')).toBeTruthy();
  });

  it('adds a new override at the end with the default insert mode', () => {
    const { props, saved } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Add override' }));
    expect(field('Display label').value).toBe('New App');
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByText('Enter a match value: an override without one matches no window.')).toBeTruthy();

    fireEvent.change(field('Match value'), { target: { value: ' Code ' } });
    fireEvent.click(saveButton());

    const [key, list] = saved();
    expect(key).toBe('appOverrides');
    expect(list.slice(0, 4)).toEqual(DEFAULT_APP_OVERRIDES);
    expect(list[4]).toMatchObject({ label: 'New App', matchOn: 'name', matchValue: ' Code ', insertMode: 'paste' });
    expect(list[4].id).toMatch(/^override-\d+$/);
    expect(screen.queryByRole('form', { name: 'Override' })).toBeNull();
    expect(props.onSettingChange).toHaveBeenCalledTimes(1);
  });

  it('refuses an emptied value and keeps the stored entry and the draft', () => {
    const { props } = setup();
    fireEvent.click(within(listItem('Command Prompt')).getByRole('button', { name: 'Edit' }));
    fireEvent.change(field('Match value'), { target: { value: ' ' } });
    expect(screen.getByText('Enter a match value: an override without one matches no window.')).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    fireEvent.submit(screen.getByRole('form', { name: 'Override' }));

    expect(props.onSettingChange).not.toHaveBeenCalled();
    expect(screen.getByText('Command Prompt')).toBeTruthy();
    expect(field('Match value').value).toBe(' ');
  });

  it('edits a copy: the list changes only on save, and the entry keeps its place', () => {
    const { props, saved } = setup();
    fireEvent.click(within(listItem('Linux Terminal')).getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Insert mode' }), { target: { value: 'plain_text' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(props.onSettingChange).not.toHaveBeenCalled();

    fireEvent.click(within(listItem('Linux Terminal')).getByRole('button', { name: 'Edit' }));
    expect((screen.getByRole('combobox', { name: 'Insert mode' }) as HTMLSelectElement).value).toBe('type');
    fireEvent.change(screen.getByRole('combobox', { name: 'Insert mode' }), { target: { value: 'plain_text' } });
    fireEvent.click(saveButton());
    expect(saved()[1].map((e) => [e.id, e.insertMode])).toEqual([
      ['windows-terminal', 'type'],
      ['command-prompt', 'type'],
      ['linux-terminal', 'plain_text'],
      ['konsole', 'type'],
    ]);
  });

  it('deletes an entry by its id', () => {
    const { saved } = setup();
    fireEvent.click(within(listItem('Windows Terminal')).getByRole('button', { name: 'Delete' }));
    expect(saved()[1].map((e) => e.id)).toEqual(['command-prompt', 'linux-terminal', 'konsole']);
  });

  it('fills the editor from the detected window', async () => {
    const { props, saved } = setup({ name: 'notes.txt - Editor', exe: 'editor.exe', className: 'EditorWnd' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Detect current app' })));
    expect(props.onDetectFocusedApp).toHaveBeenCalledTimes(1);
    expect(field('Display label').value).toBe('notes.txt - Editor');
    expect((screen.getByRole('combobox', { name: 'Match on' }) as HTMLSelectElement).value).toBe('exe');
    fireEvent.click(saveButton());
    expect(saved()[1][4]).toMatchObject({ matchOn: 'exe', matchValue: 'editor.exe', insertMode: 'type' });
  });

  it('drops a detection that answers after the user moved on', async () => {
    let answer: (app: FocusedApp | null) => void = () => {};
    const props = panelProps('insert', { onDetectFocusedApp: vi.fn(() => new Promise<FocusedApp | null>((resolve) => (answer = resolve))) });
    render(<SettingsPanel {...props} />);
    fireEvent.click(screen.getByRole('button', { name: 'Detect current app' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add override' }));
    fireEvent.change(field('Match value'), { target: { value: 'typed by hand' } });
    await act(async () => answer({ name: 'Late', exe: 'late.exe', className: '' }));
    expect(field('Match value').value).toBe('typed by hand');
  });

  it('writes the default insert mode', () => {
    const { props } = setup();
    fireEvent.change(screen.getByRole('combobox', { name: 'Default insert mode' }), { target: { value: 'type' } });
    expect(props.onSettingChange).toHaveBeenCalledExactlyOnceWith('insertMode', 'type');
  });
});
