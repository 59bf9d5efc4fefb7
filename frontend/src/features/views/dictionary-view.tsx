import './dictionary-view.css';

/** The Dictionary tab: the vocabulary itself is edited in the Transcription tab. */
export function DictionaryView() {
  return (
    <div className="dictionary-view">
      <p className="dictionary-view__lead">
        Custom vocabulary for streaming transcription lives under Transcription settings.
      </p>
      <p className="dictionary-view__hint">
        Add names, product terms, and jargon as comma-separated keywords for Deepgram boost.
      </p>
    </div>
  );
}
