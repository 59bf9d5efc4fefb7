import {
  BookOpen,
  ChartNoAxesColumn,
  CircleQuestionMark,
  Clipboard,
  Headphones,
  type LucideIcon,
  Mic,
  Settings,
  Stethoscope,
  TextAlignStart,
} from 'lucide-react';

export type TabId =
  | 'usage'
  | 'settings'
  | 'audio'
  | 'transcription-settings'
  | 'dictionary'
  | 'paste'
  | 'transcriptions'
  | 'diagnostics'
  | 'help';

export const NAV_ITEMS: ReadonlyArray<{ id: TabId; label: string; icon: LucideIcon }> = [
  { id: 'usage', label: 'Usage', icon: ChartNoAxesColumn },
  { id: 'settings', label: 'Settings', icon: Settings },
  { id: 'audio', label: 'Audio', icon: Mic },
  { id: 'transcription-settings', label: 'Transcription', icon: Headphones },
  { id: 'dictionary', label: 'Dictionary', icon: BookOpen },
  { id: 'paste', label: 'Paste Prefs', icon: Clipboard },
  { id: 'transcriptions', label: 'History', icon: TextAlignStart },
  { id: 'diagnostics', label: 'Diagnostics', icon: Stethoscope },
  { id: 'help', label: 'Help & Tips', icon: CircleQuestionMark },
];

export interface SidebarProps {
  active: TabId;
  onChange: (tab: TabId) => void;
  email: string | null;
  recording: boolean;
  version: string;
}

export function Sidebar({ active, onChange, email, recording, version }: SidebarProps) {
  return (
    <nav className="sidebar" aria-label="Control Center">
      <div className="sidebar__brand">
        <span className={recording ? 'sidebar__dot sidebar__dot--recording' : 'sidebar__dot'} />
        <span className="sidebar__name">Tallowquill</span>
      </div>
      <ul className="sidebar__items">
        {NAV_ITEMS.map(({ id, label, icon: Icon }) => (
          <li key={id}>
            <button
              type="button"
              className={id === active ? 'sidebar__item sidebar__item--active' : 'sidebar__item'}
              aria-current={id === active ? 'page' : undefined}
              onClick={() => onChange(id)}
            >
              <Icon size={16} aria-hidden="true" />
              {label}
            </button>
          </li>
        ))}
      </ul>
      <footer className="sidebar__footer">
        <div className="sidebar__email" title={email ?? undefined}>
          {email !== null && email !== '' ? email : 'Signed in'}
        </div>
        <div className="sidebar__version">VERSION v{version}</div>
      </footer>
    </nav>
  );
}
