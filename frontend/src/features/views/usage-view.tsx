import type { UsageStats } from '../settings/settings-model';
import { dayOrElse, formatAudioDuration, formatCount, formatTimeSaved, counterValue, minutesSaved } from './usage-format';
import './usage-view.css';

export interface UsageViewProps {
  /** As stored; records of older versions may lack fields (the audio counters in particular). */
  usageStats: Partial<UsageStats> | null | undefined;
}

function FigureCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="usage-view__card usage-view__figure">
      <div className="usage-view__figure-label">{label}</div>
      <div className="usage-view__figure-value">{value}</div>
    </div>
  );
}

/** The Usage tab: the counters the dictation controller keeps; it only displays them. */
export function UsageView({ usageStats }: UsageViewProps) {
  const stats = usageStats ?? {};
  const audio = (seconds: unknown) => formatAudioDuration(counterValue(seconds));
  return (
    <div className="usage-view">
      <header className="usage-view__card usage-view__header">
        <div className="usage-view__eyebrow">Tallowquill</div>
        <h1 className="usage-view__title">Usage</h1>
        <p className="usage-view__saved">
          {"You've saved ~"}
          {formatTimeSaved(minutesSaved(stats.totalWordsTranscribed))}
          {' of typing.'}
        </p>
      </header>
      <div className="usage-view__grid">
        <FigureCard label="Words today" value={formatCount(stats.wordsToday)} />
        <FigureCard label="Words this week" value={formatCount(stats.wordsThisWeek)} />
        <FigureCard label="Words all time" value={formatCount(stats.totalWordsTranscribed)} />
      </div>
      <div className="usage-view__grid">
        <FigureCard label="Audio today" value={audio(stats.audioSecondsToday)} />
        <FigureCard label="Audio this week" value={audio(stats.audioSecondsThisWeek)} />
        <FigureCard label="Audio all time" value={audio(stats.totalAudioSeconds)} />
      </div>
      <div className="usage-view__card usage-view__summary">
        <p>
          {'Total transcriptions: '}
          {formatCount(stats.totalRequestsCount)}
        </p>
        <p>
          {'Member since: '}
          {dayOrElse(stats.firstUsedDate, 'After your first transcription')}
        </p>
        <p>
          {'Last used: '}
          {dayOrElse(stats.lastUsedDate, 'Not yet')}
        </p>
      </div>
    </div>
  );
}
