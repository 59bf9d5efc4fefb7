#pragma once
// The audio-capture layer on Qt Multimedia (PulseAudio on Linux, WASAPI shared mode on Windows).
//
// Owns one AudioThread; every QMediaDevices query, every QAudioSource and the streams' callbacks
// live on it. Device names are the devices' descriptions (the friendly names). The default device
// is the system's default (see default_input.h), else Qt's. Streams run QAudioSource in push mode
// into a sink of ours that cuts Qt's bytes into whole frames.

#include <memory>

#include "platform/audio_input.h"

namespace tq::platform::qt {

class AudioThread;

class QtAudioInput : public AudioInput {
public:
    QtAudioInput();
    ~QtAudioInput() override;

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> input_devices() override;
    std::shared_ptr<AudioDevice> default_input_device() override;

private:
    std::shared_ptr<AudioThread> m_thread;
};

}  // namespace tq::platform::qt
