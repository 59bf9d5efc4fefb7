import './ui.css';

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectBoxProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  disabled?: boolean;
  label?: string;
}

/** A drop-down in the dark look; reports the chosen option's value text. */
export function SelectBox({ value, onChange, options, disabled = false, label }: SelectBoxProps) {
  return (
    <select
      className="select-box"
      value={value}
      disabled={disabled}
      aria-label={label}
      onChange={(event) => onChange(event.target.value)}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
