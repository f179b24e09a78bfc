// SPDX-License-Identifier: GPL-3.0-or-later
// AudioEngine: 8000 Hz mono 16-bit playback (with output AGC and a peak
// level) and capture, through Qt Multimedia. One engine per mode, created
// and used on the mode's own thread.
#ifndef CORVANTIS_AUDIOENGINE_H
#define CORVANTIS_AUDIOENGINE_H

#include <QAudio>
#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <cstdint>

class QAudioSink;
class QAudioSource;
class QIODevice;

class AudioEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr int AGC_BLOCK = 320;       // most samples one AGC pass takes
    static constexpr int AGC_HISTORY = 25;      // blocks of peak history
    static constexpr int SINK_BUFFER_BYTES = 1280;

    AudioEngine(const QString &in, const QString &out);
    ~AudioEngine() override;

    // Descriptions of the platform's outputs (direction 1) or inputs (0).
    static QStringList discover_audio_devices(uint8_t direction);

    void init();
    void start_capture();
    void stop_capture();
    void start_playback();
    void stop_playback();
    // Runs the AGC over the block (in place) when it is on, then plays it.
    // Blocks longer than the AGC buffer are processed in AGC-sized pieces.
    void write(int16_t *samples, size_t n);
    // n samples from the capture queue; false when fewer are queued and a
    // source exists; n zeros (true) when there is no source.
    bool read(int16_t *samples, int n);
    // Up to 160 samples from the capture queue; returns how many.
    uint16_t read(int16_t *samples);
    uint16_t level() const { return m_maxlevel; }
    void set_output_volume(qreal v);
    void set_input_volume(qreal v);
    void set_input_buffer_size(uint32_t bytes);
    void set_agc(bool on) { m_agc = on; }
    bool agc() const { return m_agc; }
    float agc_gain() const { return m_aegain; }
    bool has_sink() const { return m_out != nullptr; }
    bool has_source() const { return m_in != nullptr; }
    // Capture runs: started, and not stopped since.
    bool capturing() const { return m_indev != nullptr; }
    int capture_queued() const { return m_audioinq.size(); }
    // Capture was started and the source has failed (device or server gone).
    bool capture_failed() const;

public slots:
    void input_data_received();
    void process_audio(int16_t *pcm, size_t s);
    // State changes and errors of the sink and the source go to the debug output.
    void handleStateChanged(QAudio::State newState);
    void handleCaptureStateChanged(QAudio::State newState);

private:
    void write_block(int16_t *samples, size_t n);

    QString m_outputdevice;
    QString m_inputdevice;
    QAudioFormat m_format;
    QAudioSink *m_out = nullptr;
    QAudioSource *m_in = nullptr;
    // The devices of a started sink and source. The audio backend may close
    // and delete them on its own (a failed or lost sound server), so they
    // are guarded pointers that become null then.
    QPointer<QIODevice> m_outdev;
    QPointer<QIODevice> m_indev;
    QQueue<int16_t> m_audioinq;
    uint16_t m_maxlevel = 0;
    bool m_agc = true;
    float m_srm = 1.0f;
    float m_aebuffer[AGC_BLOCK] = {};
    float m_aepeak[AGC_HISTORY] = {};
    int m_aeidx = 0;
    float m_aegain = 100.0f;
};

#endif // CORVANTIS_AUDIOENGINE_H
