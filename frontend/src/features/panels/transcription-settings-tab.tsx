import { useEffect, useRef, useState } from 'react';
import { SelectBox, SettingRow, SettingsSection, type SelectOption, ToggleSwitch } from '../../components/ui';
import { isDesktopShell } from '../../native/bridge';
import { type ModelStatus, type SessionMetrics, downloadModel, getModelStatus } from '../../native/commands';
import { errorMessage } from '../../native/errors';
import type { SettingKey, Settings, TranscriptionEngine } from '../settings/settings-model';
import {
  latencySubtitle,
  latencyValue,
  modelSizeMb,
  progressLine,
  progressPercent,
  remainingSeconds,
} from './transcription-tab-logic';
import { VocabularyInput } from './vocabulary-input';
import './transcription-settings-tab.css';

export const LANGUAGE_OPTIONS: readonly SelectOption[] = [
  { value: 'auto', label: 'Auto Detect' },
  { value: 'en', label: 'English' },
  { value: 'af', label: 'Afrikaans' },
  { value: 'fr', label: 'French' },
  { value: 'es', label: 'Spanish' },
  { value: 'de', label: 'German' },
  { value: 'pt', label: 'Portuguese' },
  { value: 'my', label: 'Burmese (Myanmar)' },
  { value: 'zh', label: 'Chinese' },
  { value: 'ja', label: 'Japanese' },
  { value: 'ar', label: 'Arabic' },
];

const ENGINE_OPTIONS: readonly SelectOption[] = [
  { value: 'local', label: 'Local — Speed Mode (offline)' },
  { value: 'streaming', label: 'Streaming — Deepgram Nova (fastest)' },
  { value: 'batch', label: 'Batch — Groq Whisper (cloud)' },
];

export const TIMING_OPTIONS: readonly SelectOption[] = [
  { value: 'immediate', label: 'Paste first (faster)' },
  { value: 'before_paste', label: 'Format before paste' },
];

export const APPLY_MODE_OPTIONS: readonly SelectOption[] = [
  { value: 'history_only', label: 'Update history only' },
  { value: 'prompt_replace', label: 'Prompt to replace pasted text' },
];

export const PROVIDER_OPTIONS: readonly SelectOption[] = [
  { value: 'deepgram', label: 'Deepgram Nova' },
  { value: 'assemblyai', label: 'AssemblyAI (not available)' },
];

export const TONES: readonly { value: Settings['tone']; label: string }[] = [
  { value: 'normal', label: 'Normal' },
  { value: 'casual', label: 'Casual' },
  { value: 'very_casual', label: 'Very Casual' },
];

/** Writes one setting through the settings holder, which starts from the latest record. */
export type SettingChange = <K extends SettingKey>(key: K, value: Settings[K]) => unknown;

/** What the tab takes of the properties every settings panel receives. */
export interface TranscriptionSettingsTabProps {
  settings: Settings;
  onSettingChange: SettingChange;
  modelStatus: ModelStatus | null;
  onModelStatusChange: (status: ModelStatus | null) => void;
  lastSessionMetrics: SessionMetrics | null;
}

interface DownloadState {
  /** Whole percent, 0 to 100. */
  progress: number;
  downloading: boolean;
  /** Milliseconds since the epoch when the download started. */
  startedAt: number | null;
  /** Empty when there is none. */
  error: string;
}

const IDLE_DOWNLOAD: DownloadState = { progress: 0, downloading: false, startedAt: null, error: '' };

/** The Transcription tab's section: language, clean-up, engine, vocabulary and the local model. */
export function TranscriptionSettingsTab(props: TranscriptionSettingsTabProps) {
  const { settings, onSettingChange, modelStatus, lastSessionMetrics } = props;
  const [download, setDownload] = useState<DownloadState>(IDLE_DOWNLOAD);
  // The latest callbacks, for work that outlives the render that started it.
  const callbacks = useRef(props);
  useEffect(() => {
    callbacks.current = props;
  });
  // Set synchronously, so that a second click before the redraw starts nothing.
  const downloadRunning = useRef(false);
  const downloadStarted = useRef(false);

  useEffect(() => {
    if (!isDesktopShell()) {
      return;
    }
    getModelStatus().then(
      (status) => {
        // A download started meanwhile reads the status itself when it ends; this older answer
        // must not replace that one.
        if (!downloadStarted.current) {
          callbacks.current.onModelStatusChange(status);
        }
      },
      () => {
        if (!downloadStarted.current) {
          callbacks.current.onModelStatusChange(null);
        }
      },
    );
  }, []);

  const startModelDownload = async () => {
    if (!isDesktopShell() || downloadRunning.current) {
      return;
    }
    downloadRunning.current = true;
    downloadStarted.current = true;
    setDownload({ progress: 0, downloading: true, startedAt: Date.now(), error: '' });
    try {
      await downloadModel((message) => {
        const percent = progressPercent(message);
        if (percent !== null) {
          setDownload((state) => ({ ...state, progress: percent }));
        }
      });
      const status = await getModelStatus();
      callbacks.current.onModelStatusChange(status);
      // Through the settings holder, which applies it to the record as it is now: settings
      // changed during the download are kept.
      await callbacks.current.onSettingChange('transcriptionEngine', 'local');
      setDownload((state) => ({ ...state, progress: 100 }));
    } catch (failure) {
      setDownload((state) => ({ ...state, error: errorMessage(failure) }));
    } finally {
      downloadRunning.current = false;
      setDownload((state) => ({ ...state, downloading: false }));
    }
  };

  const english = settings.language === 'en';
  const burmese = settings.language === 'my';
  const formatting = settings.formatterEnabled && english;
  const modelDownloaded = modelStatus?.downloaded === true;
  const engine = settings.transcriptionEngine;

  return (
    <SettingsSection title="Transcription">
      <SettingRow
        title="Language"
        subtitle={
          burmese
            ? 'Batch only. Output must be Myanmar Unicode (မြန်မာအက္ခရာ). Requires ElevenLabs Scribe on the server — Groq Whisper cannot transcribe Burmese.'
            : 'Afrikaans and Burmese use batch mode. AI Formatting turns off automatically for non-English languages.'
        }
        control={
          <SelectBox
            label="Language"
            value={settings.language}
            options={LANGUAGE_OPTIONS}
            onChange={(value) => onSettingChange('language', value as Settings['language'])}
          />
        }
      />
      <SettingRow
        title="AI Formatting"
        subtitle={
          english
            ? 'Recommended: On — cleans grammar and tone for polished English text'
            : 'Disabled for non-English languages — raw transcript is pasted as spoken'
        }
        control={
          <ToggleSwitch
            label="AI Formatting"
            checked={formatting}
            disabled={!english}
            onChange={(on) => onSettingChange('formatterEnabled', on)}
          />
        }
      />
      {formatting && (
        <>
          <SettingRow
            title="Formatter timing"
            subtitle="Immediate pastes raw text first; Before paste waits for AI cleanup"
            control={
              <SelectBox
                label="Formatter timing"
                value={settings.formatterTiming}
                options={TIMING_OPTIONS}
                onChange={(value) => onSettingChange('formatterTiming', value as Settings['formatterTiming'])}
              />
            }
          />
          <SettingRow
            title="After formatting"
            subtitle="History only keeps paste safe; Prompt replace offers to paste formatted text"
            control={
              <SelectBox
                label="After formatting"
                value={settings.formatterApplyMode}
                options={APPLY_MODE_OPTIONS}
                onChange={(value) => onSettingChange('formatterApplyMode', value as Settings['formatterApplyMode'])}
              />
            }
          />
          <SettingRow
            title="Tone"
            subtitle="Recommended: Normal — balanced polish for everyday writing"
            control={
              <div className="transcription-tab__choices" role="group" aria-label="Tone">
                {TONES.map((tone) => (
                  <button
                    key={tone.value}
                    type="button"
                    aria-pressed={settings.tone === tone.value}
                    className={`transcription-tab__choice${settings.tone === tone.value ? ' transcription-tab__choice--on' : ''}`}
                    onClick={() => onSettingChange('tone', tone.value)}
                  >
                    {tone.label}
                  </button>
                ))}
              </div>
            }
          />
        </>
      )}
      <SettingRow
        title="Transcription engine"
        subtitle="Pick one engine — Tallowquill no longer auto-falls back to another when it fails. If you go offline, switch to Local manually."
        control={
          <SelectBox
            label="Transcription engine"
            value={engine}
            options={ENGINE_OPTIONS}
            onChange={(value) => onSettingChange('transcriptionEngine', value as TranscriptionEngine)}
          />
        }
      />
      {engine === 'local' && !modelDownloaded && (
        <SettingRow
          title="Local model required"
          subtitle="Download the model below before using the local engine"
          control={<span className="transcription-tab__warning">Model not downloaded</span>}
        />
      )}
      {engine === 'streaming' && (
        <SettingRow
          title="Streaming provider"
          subtitle="AssemblyAI is not available yet — pick Deepgram"
          control={
            <SelectBox
              label="Streaming provider"
              value={settings.streamingProvider}
              options={PROVIDER_OPTIONS}
              onChange={(value) => onSettingChange('streamingProvider', value as Settings['streamingProvider'])}
            />
          }
        />
      )}
      {lastSessionMetrics != null && (
        <SettingRow
          title="Last dictation latency"
          subtitle={latencySubtitle(lastSessionMetrics)}
          control={<span className="transcription-tab__latency">{latencyValue(lastSessionMetrics)}</span>}
        />
      )}
      <SettingRow
        title="Custom vocabulary"
        subtitle={
          burmese
            ? 'Comma-separated Myanmar names, places, and terms — sent to ElevenLabs as keyterms for better Burmese batch accuracy'
            : 'Comma-separated terms for Deepgram keyword boost (streaming mode)'
        }
        control={
          <VocabularyInput
            terms={Array.isArray(settings.customVocabulary) ? settings.customVocabulary : []}
            placeholder={burmese ? 'ရန်ကုန်, Tallowquill, family names…' : 'Tallowquill, Groq, Deepgram'}
            onChange={(terms) => onSettingChange('customVocabulary', terms)}
          />
        }
      />
      <SpeedModeBlock
        download={download}
        sizeMb={modelSizeMb(modelStatus)}
        modelDownloaded={modelDownloaded}
        localEngine={engine === 'local'}
        canDownload={isDesktopShell()}
        onDownload={() => void startModelDownload()}
        onUseLocal={() => onSettingChange('transcriptionEngine', 'local')}
      />
    </SettingsSection>
  );
}

interface SpeedModeBlockProps {
  download: DownloadState;
  sizeMb: number;
  modelDownloaded: boolean;
  localEngine: boolean;
  canDownload: boolean;
  onDownload: () => void;
  onUseLocal: () => void;
}

function SpeedModeBlock({
  download,
  sizeMb,
  modelDownloaded,
  localEngine,
  canDownload,
  onDownload,
  onUseLocal,
}: SpeedModeBlockProps) {
  const { progress, downloading, startedAt, error } = download;
  let control;
  if (modelDownloaded && localEngine) {
    control = <span className="transcription-tab__active">Active engine</span>;
  } else if (modelDownloaded) {
    control = (
      <button type="button" className="transcription-tab__button" onClick={onUseLocal}>
        Use local engine
      </button>
    );
  } else {
    control = (
      <button
        type="button"
        className="transcription-tab__button transcription-tab__button--primary"
        disabled={downloading || !canDownload}
        onClick={onDownload}
      >
        {downloading ? 'Downloading...' : 'Download Now'}
      </button>
    );
  }

  return (
    <div className="setting-row speed-mode">
      <div className="speed-mode__text">
        <div className="setting-row__title">⚡ Speed Mode — Local AI Model</div>
        <p className="speed-mode__line">
          Offline batch transcription on your CPU. Download the model while online — Speed Mode cannot be set up without
          an internet connection.
        </p>
        <p className="speed-mode__line">
          {'Uses about '}
          {sizeMb}
          {'MB of disk space. English only — set Language to English or Auto.'}
        </p>
        {!modelDownloaded && !downloading && (
          <p className="speed-mode__line">
            {'Download: '}
            {sizeMb}
            {'MB · One-time only · Never re-downloads on update'}
          </p>
        )}
        {downloading && (
          <>
            <div
              className="speed-mode__bar"
              role="progressbar"
              aria-label="Model download"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progress}
            >
              <div className="speed-mode__bar-fill" style={{ width: `${progress}%` }} />
            </div>
            <p className="speed-mode__line">{progressLine(progress, remainingSeconds(progress, startedAt, Date.now()))}</p>
          </>
        )}
        {error !== '' && (
          <p className="speed-mode__error" role="alert">
            {error}
          </p>
        )}
      </div>
      <div className="setting-row__control">{control}</div>
    </div>
  );
}
