// SPDX-License-Identifier: GPL-3.0-or-later
#include "audioengine.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QDebug>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>

// Only stores the wanted device descriptions. The sink and source come from init(); until then the
// playback and volume calls do nothing and read() with a count delivers zeros.
AudioEngine::AudioEngine(const QString &in, const QString &out)
    : m_outputdevice(out), m_inputdevice(in)
{
}

AudioEngine::~AudioEngine()
{
    // The sink and source are children; stop them first so their backends
    // let go of the I/O devices cleanly. They are deleted here, while this
    // object is still whole: their destructors may run a nested event loop,
    // and none of their signals may reach a half-destroyed engine.
    if (m_in) {
        stop_capture();
        disconnect(m_in, nullptr, this, nullptr);
        delete m_in;
        m_in = nullptr;
    }
    if (m_out) {
        m_out->stop();
        disconnect(m_out, nullptr, this, nullptr);
        m_outdev = nullptr;
        delete m_out;
        m_out = nullptr;
    }
}

// Any direction other than 1 lists the inputs. The strings are the ones choose_device() compares,
// so an entry can be passed to the constructor as a device name.
QStringList AudioEngine::discover_audio_devices(uint8_t direction)
{
    QStringList list;
    const QList<QAudioDevice> devices =
        (direction == 1) ? QMediaDevices::audioOutputs() : QMediaDevices::audioInputs();
    for (const QAudioDevice &d : devices) {
        list.append(d.description());
    }
    return list;
}

static QDebug operator<<(QDebug dbg, const QList<QAudioFormat::SampleFormat> &formats)
{
    // Restores the caller's spacing mode on return, which nospace() changes.
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "(";
    for (int i = 0; i < formats.size(); ++i) {
        dbg << (i ? ", " : "") << static_cast<int>(formats.at(i));
    }
    dbg << ")";
    return dbg;
}

// The device whose description is `name` (the last of several such wins),
// else the default one; with `log`, every candidate goes to the debug output.
static QAudioDevice choose_device(const QList<QAudioDevice> &devices, QAudioDevice chosen,
                                  const QString &name, bool log)
{
    for (const QAudioDevice &d : devices) {
        if (log) {
            qDebug() << "Playback device name = " << d.description();
            qDebug() << d.supportedSampleFormats();
            qDebug() << d.preferredFormat();
        }
        if (d.description() == name) {
            chosen = d;
        }
    }
    // first() needs a non-empty list; init() checks that before calling.
    return chosen.isNull() ? devices.first() : chosen;
}

void AudioEngine::init()
{
    m_format.setSampleRate(8000);
    m_format.setChannelCount(1);
    m_format.setSampleFormat(QAudioFormat::Int16);
    // Overrides an earlier set_agc(false), so the AGC has to be switched off after init().
    m_agc = true;

    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    if (outputs.isEmpty()) {
        qDebug() << "No audio playback hardware found";
    } else {
        const QAudioDevice device =
            choose_device(outputs, QMediaDevices::defaultAudioOutput(), m_outputdevice, true);
        if (!device.isFormatSupported(m_format)) {
            qWarning() << "Raw audio format not supported by playback device";
        }
        qDebug() << "Playback device: " << device.description() << "SR: "
                 << m_format.sampleRate();
        m_out = new QAudioSink(device, m_format, this);
        // 1280 bytes are 640 samples, or 80 ms at 8000 Hz. The size has to be set before the sink
        // is started.
        m_out->setBufferSize(SINK_BUFFER_BYTES);
        connect(m_out, &QAudioSink::stateChanged, this, &AudioEngine::handleStateChanged);
    }

    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) {
        qDebug() << "No audio capture hardware found";
    } else {
        const QAudioDevice device =
            choose_device(inputs, QMediaDevices::defaultAudioInput(), m_inputdevice, false);
        if (!device.isFormatSupported(m_format)) {
            qWarning() << "Raw audio format not supported by capture device";
        }
        m_in = new QAudioSource(device, m_format, this);
        connect(m_in, &QAudioSource::stateChanged, this, &AudioEngine::handleCaptureStateChanged);
        qDebug() << "Capture device: " << device.description() << " SR: " << 8000
                 << " resample factor: " << m_srm;
    }
}

void AudioEngine::start_playback()
{
    if (m_out == nullptr) {
        return;
    }
    // The sink hands back a device that write_block() pushes samples into. If it is null, write()
    // still runs the AGC and updates the level but plays nothing.
    m_outdev = m_out->start();
    if (m_outdev == nullptr || m_out->error() != QAudio::NoError) {
        qDebug() << "AudioEngine::start_playback() failed:" << m_out->error();
    }
}

void AudioEngine::stop_playback()
{
    if (m_out == nullptr) {
        return;
    }
    // reset() discards the audio still queued, so playback ends at once instead of draining the
    // buffer.
    m_out->reset();
    m_out->stop();
    // The device returned by start() is not valid after stop().
    m_outdev = nullptr;
}

void AudioEngine::write(int16_t *samples, size_t n)
{
    // Cleared once per call, not per block, so the level covers the whole buffer; 800 samples go
    // through as blocks of 320, 320 and 160.
    m_maxlevel = 0;
    for (size_t off = 0; off < n; off += AGC_BLOCK) {
        write_block(samples + off, std::min<size_t>(AGC_BLOCK, n - off));
    }
}

void AudioEngine::write_block(int16_t *samples, size_t n)
{
    if (m_agc) {
        process_audio(samples, n);
    }
    if (m_outdev) {
        const qint64 bytes = static_cast<qint64>(n * sizeof(int16_t));
        const qint64 taken = m_outdev->write(reinterpret_cast<const char *>(samples), bytes);
        // Samples the sink did not take are reported but not kept for a later call.
        if (taken != bytes) {
            qDebug() << "AudioEngine::write() " << n << ":" << taken << ":" << m_out->bytesFree()
                     << ":" << m_out->bufferSize() << ":" << m_out->error();
        }
    }
    // Runs after the AGC, so level() reflects the amplified samples. Only positive samples count.
    for (size_t i = 0; i < n; ++i) {
        if (samples[i] > 0 && static_cast<uint16_t>(samples[i]) > m_maxlevel) {
            m_maxlevel = static_cast<uint16_t>(samples[i]);
        }
    }
}

void AudioEngine::start_capture()
{
    // Cleared even without a source, so that samples left from an earlier capture are not read as
    // new ones.
    m_audioinq.clear();
    if (m_in == nullptr) {
        return;
    }
    if (m_indev) {
        // A second start without a stop: drop the old connection first.
        disconnect(m_indev, nullptr, this, nullptr);
    }
    m_indev = m_in->start();
    if (m_indev == nullptr) {
        qDebug() << "AudioEngine::start_capture() failed:" << m_in->error();
        return;
    }
    connect(m_indev, &QIODevice::readyRead, this, &AudioEngine::input_data_received);
}

void AudioEngine::stop_capture()
{
    if (m_in == nullptr || m_indev == nullptr) {
        return;
    }
    // Disconnected before the stop, so that no late readyRead queues more samples. What is already
    // queued stays readable until the next start_capture().
    m_indev->disconnect();
    m_in->stop();
    m_indev = nullptr;
}

void AudioEngine::input_data_received()
{
    if (m_indev == nullptr) {
        return;
    }
    const QByteArray data = m_indev->readAll();
    const auto *b = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype step = static_cast<qsizetype>(2 * m_srm);
    // Joins two bytes, low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 through the
    // signed cast. With m_srm at 1.0 the step is 2 bytes and every sample is kept; 2.0 would keep
    // every second one. The i + 1 test prevents reading past an odd-sized buffer.
    for (qsizetype i = 0; i + 1 < data.size(); i += step) {
        m_audioinq.enqueue(static_cast<int16_t>(static_cast<uint16_t>(b[i] | (b[i + 1] << 8))));
    }
}

bool AudioEngine::read(int16_t *samples, int n)
{
    m_maxlevel = 0;
    if (n <= 0) {
        return true;
    }
    if (m_in == nullptr) {
        std::fill(samples, samples + n, int16_t(0));
        return true;
    }
    // All or nothing: with 100 samples queued and n = 160 the queue and the caller's buffer stay
    // untouched, though the level has already been reset to 0.
    if (m_audioinq.size() < n) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        samples[i] = m_audioinq.dequeue();
        if (samples[i] > 0 && static_cast<uint16_t>(samples[i]) > m_maxlevel) {
            m_maxlevel = static_cast<uint16_t>(samples[i]);
        }
    }
    return true;
}

// Takes what is there: 100 queued samples give a return value of 100 and leave the rest of the
// buffer unwritten. Without a source it returns 0 rather than filling in zeros.
uint16_t AudioEngine::read(int16_t *samples)
{
    m_maxlevel = 0;
    const int n = std::min<int>(160, static_cast<int>(m_audioinq.size()));
    for (int i = 0; i < n; ++i) {
        samples[i] = m_audioinq.dequeue();
        if (samples[i] > 0 && static_cast<uint16_t>(samples[i]) > m_maxlevel) {
            m_maxlevel = static_cast<uint16_t>(samples[i]);
        }
    }
    return static_cast<uint16_t>(n);
}

// The value is not remembered, so a call before init() has no effect; the same goes for the input
// volume and buffer size.
void AudioEngine::set_output_volume(qreal v)
{
    if (m_out) {
        m_out->setVolume(v);
    }
}

void AudioEngine::set_input_volume(qreal v)
{
    if (m_in) {
        m_in->setVolume(v);
    }
}

// Takes effect only if called between init() and start_capture(), since a running source ignores a
// new buffer size.
void AudioEngine::set_input_buffer_size(uint32_t bytes)
{
    if (m_in) {
        m_in->setBufferSize(bytes);
    }
}

// Scales the block so that the loudest peak of the last 25 blocks would reach 30000. The gain
// drops at once when the signal gets louder but rises by at most 5% per block, which keeps short
// pauses from being pumped up. At most AGC_BLOCK samples are processed, which is why write()
// splits longer buffers.
void AudioEngine::process_audio(int16_t *pcm, size_t s)
{
    // An empty block would otherwise divide by zero below and push a peak of 0 into the history.
    if (s == 0) {
        return;
    }
    s = std::min<size_t>(s, AGC_BLOCK);
    float p = 0.0f;
    for (size_t i = 0; i < s; ++i) {
        m_aebuffer[i] = pcm[i];
        // Taken on the float copy, so -32768 yields 32768 without integer overflow.
        p = std::max(p, std::fabs(m_aebuffer[i]));
    }
    m_aepeak[m_aeidx] = p;
    m_aeidx = (m_aeidx + 1) % AGC_HISTORY;
    float peak = p;
    for (float h : m_aepeak) {
        peak = std::max(peak, h);
    }
    float target = (peak > 0.0f) ? 30000.0f / peak : 50.0f;
    float delta;
    // With the gain at 20 and a peak of 3000 the target is 10, and it applies from the first
    // sample of this block, without a ramp.
    if (target < m_aegain) {
        m_aegain = target;
        delta = 0.0f;
    } else {
        target = std::min(target, 50.0f);
        delta = target - m_aegain;
        // From gain 10 towards a target of 20 the step is 0.5, not 10. The step can also be
        // negative: a first block peaking at 100 has its target capped to 50, so the initial gain
        // of 100 ramps down by 50.
        delta = std::min(delta, 0.05f * m_aegain);
    }
    const float fs = static_cast<float>(s);
    for (size_t i = 0; i < s; ++i) {
        m_aebuffer[i] *= m_aegain + static_cast<float>(i) * delta / fs;
    }
    // Ends where the ramp was heading, so the next block continues without a jump in gain.
    m_aegain += fs * (delta / fs);
    for (size_t i = 0; i < s; ++i) {
        // Limited before the cast because converting a float outside the int16_t range is
        // undefined.
        const float v = std::clamp(m_aebuffer[i], -32760.0f, 32760.0f);
        pcm[i] = static_cast<int16_t>(v);
    }
}

// Depends on m_indev, so it reports false before start_capture() and after stop_capture(). An
// underrun is not counted as a failure.
bool AudioEngine::capture_failed() const
{
    if (m_in == nullptr || m_indev == nullptr) {
        return false;
    }
    const QAudio::Error e = m_in->error();
    return e == QAudio::OpenError || e == QAudio::IOError || e == QAudio::FatalError;
}

// m_out needs no null check: init() connects this slot after creating the sink, and the destructor
// disconnects it before deleting the sink. The capture slot relies on the same order for m_in.
void AudioEngine::handleStateChanged(QAudio::State newState)
{
    qDebug() << "AudioEngine playback state" << newState << "error" << m_out->error();
}

void AudioEngine::handleCaptureStateChanged(QAudio::State newState)
{
    qDebug() << "AudioEngine capture state" << newState << "error" << m_in->error();
}
