// SPDX-License-Identifier: GPL-3.0-or-later
// AudioEngine: the output AGC's arithmetic, the level, the capture queue and
// the "no device" paths; playback and capture through the session's PulseAudio.
#include <QtTest>

#include <cmath>
#include <vector>

#include "audio.h"
#include "audioengine.h"
#include "testenv.h"

namespace {

std::vector<int16_t> constant(int n, int16_t v)
{
    return std::vector<int16_t>(static_cast<size_t>(n), v);
}

} // namespace

class TestAudioEngine : public QObject
{
    Q_OBJECT
private slots:
    // Qt's PulseAudio backend answers server events on its own thread; an
    // event still in flight at exit can hit the torn-down context. Let the
    // last stream changes settle first.
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }
    void agc_first_block();
    void agc_first_block_data();
    void agc_burst_then_quiet();
    void write_sets_level();
    void write_long_block_in_pieces();
    void no_device_paths();
    void discover_lists_session_devices();
    void playback_reaches_sink_bit_exact();
    void capture_delivers_pipe_source();
};

// The first block after construction (gain 100): silent, quiet and loud.
void TestAudioEngine::agc_first_block_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<float>("gain_after");
    QTest::addColumn<int>("first_out");
    QTest::addColumn<int>("last_out");
    // Silence: target 50 is below 100, so the gain drops to 50 at once.
    QTest::newRow("silent") << 0 << 50.0f << 0 << 0;
    // Peak 300: target 100 is capped to 50; d = -50, ramp 100 -> 50.
    // Last sample: 300 * (100 - 50 * 159 / 160) = 15093.75 -> 15093.
    QTest::newRow("peak 300") << 300 << 50.0f << 30000 << 15093;
    // Peak 3000: target 10 is below 100: gain 10 at once, no ramp.
    QTest::newRow("peak 3000") << 3000 << 10.0f << 30000 << 30000;
    QTest::newRow("negative peak 3000") << -3000 << 10.0f << -30000 << -30000;
}

void TestAudioEngine::agc_first_block()
{
    QFETCH(int, value);
    QFETCH(float, gain_after);
    QFETCH(int, first_out);
    QFETCH(int, last_out);
    AudioEngine e{QString(), QString()};
    auto block = constant(160, static_cast<int16_t>(value));
    e.process_audio(block.data(), block.size());
    QCOMPARE(e.agc_gain(), gain_after);
    QCOMPARE(int(block.front()), first_out);
    QCOMPARE(int(block.back()), last_out);
}

// A burst of peak 30000 holds the gain at 1 for 25 blocks; then it rises by
// 5 % per block until it reaches 50.
void TestAudioEngine::agc_burst_then_quiet()
{
    AudioEngine e{QString(), QString()};
    auto burst = constant(160, 30000);
    e.process_audio(burst.data(), burst.size());
    QCOMPARE(e.agc_gain(), 1.0f);
    QCOMPARE(int(burst[0]), 30000);
    for (int i = 0; i < 24; ++i) {
        auto quiet = constant(160, 300);
        e.process_audio(quiet.data(), quiet.size());
        QCOMPARE(e.agc_gain(), 1.0f);
        QCOMPARE(int(quiet[100]), 300);
    }
    float expected = 1.0f;
    for (int i = 0; i < 100; ++i) {
        auto quiet = constant(160, 300);
        e.process_audio(quiet.data(), quiet.size());
        expected = std::min(50.0f, expected * 1.05f);
        QVERIFY2(std::fabs(e.agc_gain() - expected) < 1e-3f * expected,
                 qPrintable(QString("block %1: %2 vs %3").arg(i).arg(e.agc_gain()).arg(expected)));
    }
    QCOMPARE(e.agc_gain(), 50.0f);
}

void TestAudioEngine::write_sets_level()
{
    AudioEngine e{QString(), QString()};
    e.set_agc(false);
    auto neg = constant(160, -5000);
    e.write(neg.data(), neg.size());
    QCOMPARE(int(e.level()), 0);
    std::vector<int16_t> mixed(160, -100);
    mixed[17] = 1234;
    mixed[90] = 77;
    e.write(mixed.data(), mixed.size());
    QCOMPARE(int(e.level()), 1234);
    // The level is that of the block as written, after the AGC.
    e.set_agc(true);
    auto quiet = constant(160, 3000);
    e.write(quiet.data(), quiet.size());
    QCOMPARE(int(e.level()), 30000);
}

// More samples than the AGC buffer holds: processed in pieces of 320, each
// piece one AGC block (so the gain history advances twice).
void TestAudioEngine::write_long_block_in_pieces()
{
    AudioEngine e{QString(), QString()};
    std::vector<int16_t> big(700, 3000);
    e.write(big.data(), big.size());
    QCOMPARE(e.agc_gain(), 10.0f);
    QCOMPARE(int(big[0]), 30000);
    QCOMPARE(int(big[699]), 30000);
    QCOMPARE(int(e.level()), 30000);
}

// Without init (and so without devices) every operation is safe; read gives
// zeros, the level is still computed.
void TestAudioEngine::no_device_paths()
{
    AudioEngine e{QString(), QString()};
    QVERIFY(!e.has_sink());
    QVERIFY(!e.has_source());
    e.start_playback();
    e.set_output_volume(0.5);
    e.set_input_volume(0.5);
    e.set_input_buffer_size(640);
    e.stop_capture(); // before start: nothing
    e.start_capture();
    std::vector<int16_t> buf(160, 99);
    QVERIFY(e.read(buf.data(), 160));
    QCOMPARE(std::count(buf.begin(), buf.end(), 0), 160);
    QCOMPARE(int(e.level()), 0);
    QCOMPARE(int(e.read(buf.data())), 0);
    auto block = constant(160, 2000);
    e.set_agc(false);
    e.write(block.data(), block.size());
    QCOMPARE(int(e.level()), 2000);
    e.stop_capture();
    e.stop_playback();

    if (testaudio::no_audio_expected()) {
        // With no reachable audio server init finds no devices and says so.
        AudioEngine n(QStringLiteral("OS Default"), QStringLiteral("OS Default"));
        QTest::ignoreMessage(QtDebugMsg, "No audio playback hardware found");
        QTest::ignoreMessage(QtDebugMsg, "No audio capture hardware found");
        n.init();
        QVERIFY(!n.has_sink());
        QVERIFY(!n.has_source());
        QVERIFY(AudioEngine::discover_audio_devices(1).isEmpty());
        QVERIFY(AudioEngine::discover_audio_devices(0).isEmpty());
        n.start_playback();
        n.write(block.data(), block.size());
        n.start_capture();
        QVERIFY(n.read(buf.data(), 160));
    }
}

void TestAudioEngine::discover_lists_session_devices()
{
    if (!testenv::have_pulse() || testaudio::no_audio_expected()) {
        QSKIP("needs the test session's PulseAudio");
    }
    QVERIFY(AudioEngine::discover_audio_devices(1).contains("Corvantis_Test_Sink"));
    QVERIFY(AudioEngine::discover_audio_devices(0).contains("Corvantis_Test_Source"));
}

// With the AGC off, what is written is what the null sink plays.
void TestAudioEngine::playback_reaches_sink_bit_exact()
{
    if (!testenv::have_pulse() || testaudio::no_audio_expected()) {
        QSKIP("needs the test session's PulseAudio");
    }
    testaudio::SinkRecorder rec;
    QVERIFY(rec.start());
    AudioEngine e(QStringLiteral("OS Default"), QStringLiteral("Corvantis_Test_Sink"));
    e.init();
    QVERIFY(e.has_sink());
    e.set_agc(false);
    e.start_playback();
    std::vector<int16_t> sent;
    QElapsedTimer t;
    t.start();
    for (int b = 0; b < 40; ++b) {
        std::vector<int16_t> block(160);
        for (int i = 0; i < 160; ++i) {
            const int k = b * 160 + i;
            block[size_t(i)] = static_cast<int16_t>(1 + (k * 37) % 20000);
        }
        sent.insert(sent.end(), block.begin(), block.end());
        e.write(block.data(), block.size());
        // Real-time pacing, one block per 20 ms as the modes do.
        testenv::wait_until([&] { return t.elapsed() >= (b + 1) * 20; }, 100);
    }
    // Let the sink play out before stopping (stop drops what is buffered).
    QTest::qWait(400);
    e.stop_playback();
    const QVector<int16_t> got = testaudio::without_zeros(rec.stop());
    QVERIFY(testaudio::played_in_order(got, QVector<int16_t>(sent.begin(), sent.end()), 400, 160));
}

// The pipe source's samples arrive in the capture queue unchanged and in order.
void TestAudioEngine::capture_delivers_pipe_source()
{
    if (!testenv::have_pulse() || testaudio::no_audio_expected()) {
        QSKIP("needs the test session's PulseAudio");
    }
    // Sample i carries its own position, so any run can be located.
    testaudio::SourceFeeder feed([](qint64 i) { return static_cast<int16_t>(1 + i % 30000); });
    QVERIFY(feed.start());
    AudioEngine e(QStringLiteral("Corvantis_Test_Source"), QStringLiteral("OS Default"));
    e.init();
    QVERIFY(e.has_source());
    e.set_input_buffer_size(640);
    e.start_capture();
    QVERIFY(testenv::wait_until([&] { return e.capture_queued() >= 1600; }, 5000));
    std::vector<int16_t> big(100000);
    const int queued = e.capture_queued();
    QVERIFY(!e.read(big.data(), 100000)); // too few: nothing taken
    QVERIFY(e.capture_queued() >= queued);
    std::vector<int16_t> got;
    // Skip the silence the source produced before the feed reached it.
    while (got.size() < 1200) {
        int16_t block[160];
        QVERIFY(testenv::wait_until([&] { return e.capture_queued() >= 160; }, 3000));
        QVERIFY(e.read(block, 160));
        for (int16_t s : block) {
            if (s != 0 || !got.empty()) {
                got.push_back(s);
            }
        }
    }
    e.stop_capture();
    feed.stop();
    int16_t rest[160];
    const uint16_t n = e.read(rest);
    QVERIFY(n <= 160);
    const int start = got.front() - 1;
    for (size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(int(got[i]), 1 + (start + int(i)) % 30000);
    }
}

CORVANTIS_GUILESS_TEST_MAIN(TestAudioEngine)
#include "tst_audioengine.moc"
