import type { ReactNode } from 'react';
import './ui.css';

/** A block of rows under a small upper-case heading. */
export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3 className="settings-section__title">{title}</h3>
      <div className="settings-section__rows">{children}</div>
    </section>
  );
}

/** One row of a section: title and subtitle on the left, the control on the right. */
export function SettingRow({ title, subtitle, control }: { title: string; subtitle?: string; control?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-row__text">
        <div className="setting-row__title">{title}</div>
        {subtitle !== undefined && subtitle !== '' && <div className="setting-row__subtitle">{subtitle}</div>}
      </div>
      {control !== undefined && <div className="setting-row__control">{control}</div>}
    </div>
  );
}
