import type { ReactNode } from 'react';
import './help-page.css';

/** A shortcut as a key cap. */
function Key({ children }: { children: string }) {
  return <kbd className="help-page__key">{children}</kbd>;
}

function HelpSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="help-page__card">
      <h2 className="help-page__section-title">{title}</h2>
      {children}
    </section>
  );
}

/**
 * The "Help & Tips" tab: fixed text with the default shortcuts and the recommended settings. It
 * reads no setting on purpose, so it always names the defaults that "Reset to defaults" restores.
 */
export function HelpPage() {
  return (
    <div className="help-page">
      <header>
        <h1 className="help-page__title">Help &amp; Tips</h1>
        <p className="help-page__subtitle">
          These are the recommended defaults for the best Tallowquill experience. You can restore them at any time
          under Settings → General → Reset to defaults.
        </p>
      </header>

      <HelpSection title="Getting started">
        <ul className="help-page__list">
          <li>
            Press <Key>Ctrl+Space</Key> to start recording, press it again to stop; the text is inserted at your
            cursor.
          </li>
          <li>
            Press <Key>Escape</Key> to cancel without transcribing.
          </li>
          <li>
            Press <Key>Ctrl+Shift+V</Key> to paste the last transcription again.
          </li>
        </ul>
      </HelpSection>

      <HelpSection title="Recommended settings">
        <ul className="help-page__list">
          <li>
            <strong className="help-page__lead">Settings:</strong> Launch at startup — On, Auto-update — On.
          </li>
          <li>
            <strong className="help-page__lead">Audio:</strong> Input device — System Default, Noise handling —
            Accuracy.
          </li>
          <li>
            <strong className="help-page__lead">Transcription:</strong> AI Formatting — On, Tone — Normal, Cloud
            transcription — Batch only.
          </li>
          <li>
            <strong className="help-page__lead">Afrikaans:</strong> choose Afrikaans as the language and use Batch
            mode; AI Formatting then switches itself off.
          </li>
          <li>
            <strong className="help-page__lead">Burmese:</strong> Batch only; the pasted text is Myanmar Unicode
            (<span lang="my">မြန်မာ</span>). Put names and places in the custom vocabulary of the Transcription
            settings: they are sent as keyterms to improve recognition.
          </li>
        </ul>
      </HelpSection>

      <HelpSection title="Speed Mode (local AI)">
        <p>
          Speed Mode downloads a local Whisper model. The download needs an internet connection and several hundred
          MB of disk space.
        </p>
        <p className="help-page__muted">
          Local transcription is a little slower than cloud batch, but it works without a connection.
        </p>
      </HelpSection>

      <HelpSection title="Streaming mode">
        <p>
          Streaming shows live captions while you speak. Batch mode is recommended for most users: it is fast,
          reliable and the default.
        </p>
      </HelpSection>
    </div>
  );
}
