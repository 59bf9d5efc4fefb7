import { Fragment, type KeyboardEvent } from 'react';
import { comboFromKeyEvent, splitHotkey } from './hotkey-capture';
import './hotkey-capture-button.css';

export interface HotkeyCaptureButtonProps {
  value: string;
  capturing: boolean;
  /** A click: start capturing for this field. */
  onCapture: () => void;
  /** Capturing ended: with the captured shortcut, or null (Escape, focus lost). */
  onCaptureEnd: (combo: string | null) => void;
  /** The accessible name, usually the row's title. */
  label?: string;
}

/** Shows a shortcut as key caps; while capturing, the next key press with a modifier becomes it. */
export function HotkeyCaptureButton({ value, capturing, onCapture, onCaptureEnd, label }: HotkeyCaptureButtonProps) {
  const handleKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!capturing) {
      return;
    }
    // Every key is ours while capturing: Tab must not move the focus, Enter and Space must not
    // click the button again.
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') {
      onCaptureEnd(null);
      return;
    }
    const combo = comboFromKeyEvent(event);
    if (combo !== null) {
      onCaptureEnd(combo);
    }
  };

  return (
    <button
      type="button"
      className={`hotkey-capture${capturing ? ' hotkey-capture--capturing' : ''}`}
      aria-label={label}
      aria-pressed={capturing}
      onClick={() => {
        if (!capturing) {
          onCapture();
        }
      }}
      onBlur={() => {
        if (capturing) {
          onCaptureEnd(null);
        }
      }}
      onKeyDown={handleKeyDown}
    >
      {capturing ? (
        <span className="hotkey-capture__prompt">Press shortcut...</span>
      ) : (
        splitHotkey(value).map((part, index) => (
          <Fragment key={index}>
            {index > 0 && <span className="hotkey-capture__plus">+</span>}
            <kbd className="hotkey-capture__cap">{part}</kbd>
          </Fragment>
        ))
      )}
    </button>
  );
}
