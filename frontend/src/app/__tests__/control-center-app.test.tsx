import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Json, type StandInHost, installStandInHost, removeStandInHost } from '../../test/stand-in-host';
import { RIGHT_PASSWORD, fakeAuthClient, sessionWith } from '../../test/fake-auth-client';
import { ALL_NULL, WRONG_KINDS } from '../../test/stored-settings';
import { ControlCenterApp } from '../control-center-app';
import { PANEL_FAILED, couldNotShow } from '../piece-boundary';

// The help page can be made to fail, as any view may on data it does not expect.
const helpPage = vi.hoisted(() => ({ fails: false }));
vi.mock('../../features/help', async (original) => {
  const actual = await original<typeof import('../../features/help')>();
  return {
    ...actual,
    HelpPage: () => {
      if (helpPage.fails) {
        throw new Error('the help text is missing');
      }
      return actual.HelpPage();
    },
  };
});

// So can each piece above the content: the one named here throws in its render.
const broken = vi.hoisted(() => ({ piece: '' }));
function breakable<P extends object>(name: string, Piece: (props: P) => unknown) {
  return (props: P) => {
    if (broken.piece === name) {
      throw new Error(`${name} met data it does not expect`);
    }
    return Piece(props);
  };
}
vi.mock('../sidebar', async (original) => {
  const actual = await original<typeof import('../sidebar')>();
  return { ...actual, Sidebar: breakable('Sidebar', actual.Sidebar) };
});
vi.mock('../update-banner', async (original) => {
  const actual = await original<typeof import('../update-banner')>();
  return { ...actual, UpdateBanner: breakable('UpdateBanner', actual.UpdateBanner) };
});
vi.mock('../status-strip', async (original) => {
  const actual = await original<typeof import('../status-strip')>();
  return { ...actual, StatusStrip: breakable('StatusStrip', actual.StatusStrip) };
});
vi.mock('../session-bar', async (original) => {
  const actual = await original<typeof import('../session-bar')>();
  return { ...actual, SessionBar: breakable('SessionBar', actual.SessionBar) };
});

const REGISTER = 'plugin:global-shortcut|register';

function desktopHost(files: { [path: string]: { [key: string]: Json } } = {}): StandInHost {
  const host = installStandInHost(files);
  host.handle('plugin:app|version', () => '0.1.92');
  host.handle('plugin:autostart|is_enabled', () => true);
  host.handle('plugin:updater|check', () => null);
  host.handle('get_audio_devices', () => ['FakeMic']);
  host.handle('get_audio_format_info', () => ({ sample_rate: 16000, channels: 1, sample_format: 'i16' }));
  host.handle('get_model_status', () => ({ downloaded: false, path: '/m', bytes: 0 }));
  host.handle('get_last_session_metrics', () => null);
  host.handle('set_audio_device', () => null);
  host.handle('set_auth_token', () => null);
  host.handle(REGISTER, () => null);
  host.handle('plugin:global-shortcut|unregister', () => null);
  return host;
}

afterEach(() => {
  removeStandInHost();
  localStorage.clear();
  helpPage.fails = false;
  broken.piece = '';
  vi.restoreAllMocks();
});

/** Each tab's label in the sidebar, and a text that only its view shows. */
const TABS: [string, string][] = [
  ['Usage', 'Total transcriptions: '],
  ['Settings', 'Configure hotkeys, recording mode, startup and updates.'],
  ['Audio', 'Choose your microphone and inspect captured audio quality.'],
  ['Transcription', 'Tune language detection, formatter behavior and tone.'],
  ['Dictionary', 'Custom vocabulary for streaming transcription lives under Transcription settings.'],
  ['Paste Prefs', 'Choose how Tallowquill inserts text into other apps.'],
  ['History', 'Recent Transcriptions'],
  ['Diagnostics', 'Run health checks and export troubleshooting details.'],
  ['Help & Tips', 'Getting started'],
];

const openTab = (label: string) => fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: label }));
const content = () => document.querySelector('.layout__content') as HTMLElement;

describe('what the window shows', () => {
  it('a build without the sign-in settings shows only the not-configured message', () => {
    render(<ControlCenterApp authClient={null} />);
    expect(screen.getByRole('heading', { name: 'Tallowquill' })).toBeTruthy();
    expect(
      screen.getByText(
        'This build is missing Supabase credentials. Reinstall from a CI build with a valid TQ_AUTH_ANON_KEY, or contact support.',
      ),
    ).toBeTruthy();
  });

  it('without a session: the sign-in screen; after signing in: the layout with the shortcuts registered', async () => {
    const host = desktopHost();
    const auth = fakeAuthClient();
    render(<ControlCenterApp authClient={auth.client} />);
    const email = await screen.findByPlaceholderText('Email');
    expect(host.callsTo(REGISTER)).toEqual([]);

    fireEvent.change(email, { target: { value: 'ada@example.com' } });
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: RIGHT_PASSWORD } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));

    expect(await screen.findByText('Press Ctrl+Space to speak')).toBeTruthy();
    await waitFor(() => expect(host.callsTo('set_auth_token')).toContainEqual({ token: 'tok-signed-in' }));
    await waitFor(() => expect(screen.getByText('Active')).toBeTruthy());
    expect(host.callsTo(REGISTER).map((args) => (args as { shortcuts: string[] }).shortcuts[0])).toEqual([
      'Ctrl+Space',
      'Ctrl+Shift+V',
    ]);
  });

  it('a session kept from an earlier run opens the layout with no user action; its end brings the sign-in back', async () => {
    const host = desktopHost();
    const auth = fakeAuthClient(sessionWith('tok-kept', null));
    render(<ControlCenterApp authClient={auth.client} />);
    expect(await screen.findByText('Signed in')).toBeTruthy();
    expect(await screen.findByText('VERSION v0.1.92')).toBeTruthy();
    await waitFor(() => expect(host.callsTo('set_auth_token')).toContainEqual({ token: 'tok-kept' }));

    act(() => auth.emit('SIGNED_OUT', null));
    expect(await screen.findByPlaceholderText('Email')).toBeTruthy();
    await waitFor(() => expect(host.callsTo('set_auth_token').at(-1)).toEqual({ token: null }));
  });

  it('shows "Failed" for the shortcuts when one is refused, never "Active"', async () => {
    const host = desktopHost();
    host.handle(REGISTER, (args) => {
      if ((args.shortcuts as string[])[0] === 'Ctrl+Shift+V') throw 'taken by another program';
      return null;
    });
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    expect(await screen.findByText('Failed')).toBeTruthy();
    expect(screen.queryByText('Active')).toBeNull();
  });

  it.each([
    ['read', false, ['plugin:autostart|is_enabled', 'plugin:autostart|disable', 'plugin:updater|download']],
    ['unreadable', true, []],
  ])('a settings record that is %s: start at login and update downloads follow it (or nothing runs)', async (_name, unreadable, expected) => {
    // Stored: start at login off, automatic updates on; the entry is on and an update waits.
    const stored = installStandInHost({ 'settings.json': { settings: { launchAtStartup: false, autoUpdate: true } } });
    for (const [cmd, answer] of Object.entries({
      'plugin:app|version': '0.1.92',
      'plugin:autostart|is_enabled': true,
      'plugin:autostart|disable': null,
      'plugin:updater|check': { rid: 1, currentVersion: '0.1.92', version: '0.2.0', date: null, body: null },
      'plugin:updater|download': null,
      get_audio_devices: [],
      get_model_status: { downloaded: false, path: '/m', bytes: 0 },
      get_last_session_metrics: null,
      set_audio_device: null,
      set_auth_token: null,
      [REGISTER]: null,
    })) {
      stored.handle(cmd, () => answer);
    }
    if (unreadable) {
      stored.beforeNext('plugin:store|get', () => Promise.reject('settings.json is not valid JSON'));
    }
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    expect(await screen.findByText('Version 0.2.0 is available.', { exact: false })).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 20));
    const watched = ['plugin:autostart|is_enabled', 'plugin:autostart|disable', 'plugin:autostart|enable', 'plugin:updater|download'];
    expect(stored.calls.map((call) => call.cmd).filter((cmd) => watched.includes(cmd))).toEqual(expected);
  });

  it.each([
    ['of another kind', WRONG_KINDS],
    ['null', ALL_NULL],
  ])('a stored record whose every field is %s: each tab shows its view, and the shortcuts are active', async (_name, record) => {
    const host = desktopHost({ 'settings.json': { settings: record as Json } });
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    await waitFor(() => expect(screen.getByText('Active')).toBeTruthy());
    for (const [label, text] of TABS) {
      openTab(label);
      expect(within(content()).getAllByText(text, { exact: false }).length).toBeGreaterThan(0);
      expect(content().textContent).not.toContain(PANEL_FAILED);
    }
    expect(document.body.textContent).not.toContain('Shortcut registration failed');
    // The defaults took the place of the stored values.
    expect(host.callsTo(REGISTER).map((args) => (args as { shortcuts: string[] }).shortcuts[0])).toEqual(['Ctrl+Space', 'Ctrl+Shift+V']);
  });

  it('a settings.json that cannot be used is named on every view; "Reset to defaults" keeps a copy and starts a new file', async () => {
    const host = desktopHost();
    const refused = 'the store file /data/settings.json is not valid JSON (parse error); it was left as it is';
    host.breakFile('settings.json', refused);
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    await waitFor(() => expect(screen.getByText('Active')).toBeTruthy());
    const notice = () => document.querySelector('.settings-file-notice')?.textContent ?? '';
    for (const [label] of TABS) {
      openTab(label);
      expect(notice()).toBe(
        `settings.json could not be used: ${refused}. The defaults are in use and changes are not saved; "Reset to defaults" under Settings keeps a copy of the file and starts a new one.`,
      );
    }

    openTab('Settings');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reset to defaults' })));
    await waitFor(() => expect(host.files.get('settings.json')?.settings).toMatchObject({ recordHotkey: 'Ctrl+Space' }));
    expect([...host.copies.values()]).toEqual([refused]);
    expect(notice()).toBe(
      'settings.json could not be used: the store file /data/settings.json is not valid JSON (parse error). A copy of it as it was is kept as /data/settings.json.unusable-1; your settings start again from the defaults.',
    );
  });

  it('a closed choice or an engine this version does not offer: the panels show, and a dictation sends, what is in use', async () => {
    const stored = { transcriptionEngine: 'hybrid', speedModeEnabled: false, transcriptionMode: 'batch', language: 'xx', tone: 'formal' };
    const host = desktopHost({ 'settings.json': { settings: stored } });
    host.handle('start_recording', () => null);
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    await waitFor(() => expect(screen.getByText('Active')).toBeTruthy());

    openTab('Transcription');
    expect((screen.getByLabelText('Transcription engine') as HTMLSelectElement).value).toBe('batch');
    expect((screen.getByLabelText('Language') as HTMLSelectElement).value).toBe('auto');
    expect(host.files.get('settings.json')?.settings).toMatchObject({ transcriptionEngine: 'batch', language: 'auto', tone: 'normal' });

    const record = host.callsTo(REGISTER).find((args) => (args as { shortcuts: string[] }).shortcuts[0] === 'Ctrl+Space') as {
      handler: { __tqChannel: number };
    };
    await act(async () => host.sendOnChannel(record.handler.__tqChannel, { shortcut: 'Ctrl+Space', id: 0, state: 'Pressed' }));
    await waitFor(() => expect(host.callsTo('start_recording')).toHaveLength(1));
    expect(host.callsTo('start_recording')[0]).toMatchObject({ transcriptionEngine: 'batch', speedModeEnabled: false, language: 'auto' });
  });

  it('a view that fails to render says so in its own place; the sidebar, the other tabs and the shortcuts stay', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    helpPage.fails = true;
    const host = desktopHost();
    host.handle('start_recording', () => null);
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    await waitFor(() => expect(screen.getByText('Active')).toBeTruthy());
    const registered = host.calls.length;

    openTab('Help & Tips');
    expect(content().textContent).toBe(`${PANEL_FAILED}the help text is missing`);
    expect(screen.getByRole('navigation')).toBeTruthy();
    expect(screen.getByText('Active')).toBeTruthy();
    // Nothing above the view was torn down: no shortcut was released.
    expect(host.calls.slice(registered).map((call) => call.cmd)).not.toContain('plugin:global-shortcut|unregister');

    openTab('Usage');
    expect(within(content()).getByText('Total transcriptions: ', { exact: false })).toBeTruthy();
    helpPage.fails = false;
    openTab('Help & Tips');
    expect(within(content()).getByText('Getting started')).toBeTruthy();

    // The record shortcut still dictates.
    const record = host.callsTo(REGISTER).find((args) => (args as { shortcuts: string[] }).shortcuts[0] === 'Ctrl+Space') as {
      handler: { __tqChannel: number };
    };
    await act(async () => host.sendOnChannel(record.handler.__tqChannel, { shortcut: 'Ctrl+Space', id: 0, state: 'Pressed' }));
    await waitFor(() => expect(host.callsTo('start_recording')).toHaveLength(1));
  });

  /** Presses the record shortcut as the host would, and waits for the recording to start. */
  async function pressRecord(host: StandInHost) {
    const record = host.callsTo(REGISTER).find((args) => (args as { shortcuts: string[] }).shortcuts[0] === 'Ctrl+Space') as {
      handler: { __tqChannel: number };
    };
    await act(async () => host.sendOnChannel(record.handler.__tqChannel, { shortcut: 'Ctrl+Space', id: 0, state: 'Pressed' }));
    await waitFor(() => expect(host.callsTo('start_recording')).toHaveLength(1));
  }

  it('a kept session whose e-mail is not a text: the layout shows "Signed in", and the record shortcut dictates', async () => {
    const host = desktopHost();
    host.handle('start_recording', () => null);
    const session = { access_token: 'tok', user: { email: { address: 'ada@example.com', verified: true } } };
    render(<ControlCenterApp authClient={fakeAuthClient(session as never).client} />);
    await waitFor(() => expect(host.callsTo(REGISTER)).toHaveLength(2));
    expect(within(screen.getByRole('navigation')).getByText('Signed in')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    await pressRecord(host);
  });

  it.each([
    ['Sidebar', 'The sidebar'],
    ['UpdateBanner', 'The update banner'],
    ['StatusStrip', 'The status strip'],
    ['SessionBar', 'The session bar'],
  ])('a %s that fails to render leaves one line in its place; the other pieces and the record shortcut stay', async (piece, what) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    broken.piece = piece;
    const host = desktopHost();
    host.handle('start_recording', () => null);
    render(<ControlCenterApp authClient={fakeAuthClient(sessionWith('tok')).client} />);
    await waitFor(() => expect(host.callsTo(REGISTER)).toHaveLength(2));
    expect(screen.getByRole('alert').textContent).toBe(`${couldNotShow(what)}${piece} met data it does not expect`);
    expect(screen.queryAllByRole('alert')).toHaveLength(1);
    expect(screen.queryByRole('navigation') !== null).toBe(piece !== 'Sidebar');
    expect(screen.queryByText('Network:') !== null).toBe(piece !== 'StatusStrip');
    expect(screen.queryByText('Press Ctrl+Space to speak') !== null).toBe(piece !== 'SessionBar');
    expect(within(content()).getByText('Total transcriptions: ', { exact: false })).toBeTruthy();
    await pressRecord(host);
  });
});
