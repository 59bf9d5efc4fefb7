import { useEffect, useRef, useState } from 'react';
import { joinVocabulary, parseVocabulary, sameTerms } from './transcription-tab-logic';

export interface VocabularyInputProps {
  terms: readonly string[];
  onChange: (terms: string[]) => void;
  placeholder: string;
}

/**
 * The vocabulary as one comma-separated line. While it has the focus the text stays as typed (a
 * blank inside "New York" or a trailing comma before the next term must not vanish), and each
 * edit stores the parsed list; the text is rebuilt from the stored list when the focus leaves or
 * when the list is changed from elsewhere meanwhile.
 */
export function VocabularyInput({ terms, onChange, placeholder }: VocabularyInputProps) {
  // The text as typed; null while the field does not have the focus.
  const [draft, setDraft] = useState<string | null>(null);
  // The lists this field stored since it got the focus, so that their echo is not taken for a
  // change from elsewhere, and the one stored last, which the next edit is compared with.
  const stored = useRef<string[][]>([]);
  const lastList = useRef<readonly string[]>(terms);

  useEffect(() => {
    if (draft === null || sameTerms(terms, lastList.current)) {
      return;
    }
    if (stored.current.some((list) => sameTerms(list, terms))) {
      return;
    }
    lastList.current = terms;
    stored.current = [];
    setDraft(joinVocabulary(terms));
    // Runs on a change of the stored list only, not on each keystroke.
  }, [terms]);

  return (
    <input
      type="text"
      className="vocabulary-input"
      aria-label="Custom vocabulary"
      placeholder={placeholder}
      value={draft ?? joinVocabulary(terms)}
      onFocus={() => {
        lastList.current = terms;
        stored.current = [];
        setDraft(joinVocabulary(terms));
      }}
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        const list = parseVocabulary(text);
        if (!sameTerms(list, lastList.current)) {
          lastList.current = list;
          stored.current.push(list);
          onChange(list);
        }
      }}
      onBlur={() => setDraft(null)}
    />
  );
}
