// The module's side of the wire: CRC, channel cipher, frames and packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/module/Crc16Kermit.h"
#include "emulator/module/ModuleTypes.h"
#include "emulator/module/Sm4Cbc.h"
#include "emulator/module/WbfWire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bvemu::wire::FrameReader;

// Reads the text two characters at a time as base-16 pairs, and the loop bound drops an odd final
// character. The text must hold only hex digits, because no separators are skipped.
Bytes hex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The command's CRC, 0x7843, appears again as the last two bytes of the golden frame below. This
// shows that the packet's CRC equals the CRC of its payload, high byte first. Empty input with a
// null pointer gives 0x0000.
TEST(ModuleCrc, KnownAnswers) {
    const std::string check = "123456789";
    EXPECT_EQ(0x2189, bvemu::crc16Kermit(reinterpret_cast<const uint8_t *>(check.data()), check.size()));
    const Bytes command = {0x33, 0x00, 0x01};
    EXPECT_EQ(0x7843, bvemu::crc16Kermit(command.data(), command.size()));
    EXPECT_EQ(0x0000, bvemu::crc16Kermit(nullptr, 0));
}

// Each draft vector holds 32 bytes of plaintext. The cipher always appends padding, so a
// whole-block input gains a full extra block and only the first 32 bytes of output are compared
// with the published ciphertext.
TEST(ModuleCipher, Sm4CbcKnownAnswersAndPadding) {
    // draft-ribose-cfrg-sm4-10, A.2.2.1 and A.2.2.2; our cipher adds one block of padding.
    const struct {
        const char *key, *iv, *plain, *cipher;
    } vectors[] = {
        {"0123456789abcdeffedcba9876543210", "000102030405060708090a0b0c0d0e0f",
         "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb",
         "78ebb11cc40b0a48312aaeb2040244cb4cb7016951909226979b0d15dc6a8f6d"},
        {"fedcba98765432100123456789abcdef", "000102030405060708090a0b0c0d0e0f",
         "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb",
         "0d3a6ddc2d21c698857215587b7bb59a91f2c147911a4144665e1fa1d40bae38"},
    };
    for (const auto &v : vectors) {
        Bytes cipher;
        ASSERT_TRUE(bvemu::sm4CbcEncrypt(hex(v.key), hex(v.iv), hex(v.plain), &cipher));
        // 48 is the 32 bytes of the vector plus one 16-byte block that holds nothing but padding.
        ASSERT_EQ(48u, cipher.size());
        EXPECT_EQ(hex(v.cipher), Bytes(cipher.begin(), cipher.begin() + 32));
        Bytes plain;
        ASSERT_TRUE(bvemu::sm4CbcDecrypt(hex(v.key), hex(v.iv), cipher, &plain));
        EXPECT_EQ(hex(v.plain), plain);
    }
    // Three bytes become one block: thirteen bytes of 0x0D pad it.
    const Bytes key(16, 0x11), iv(16, 0x22);
    Bytes cipher, plain;
    ASSERT_TRUE(bvemu::sm4CbcEncrypt(key, iv, {0x33, 0x00, 0x01}, &cipher));
    // 3 payload bytes plus 13 padding bytes fill exactly one 16-byte block, so no second block is
    // added.
    EXPECT_EQ(16u, cipher.size());
    ASSERT_TRUE(bvemu::sm4CbcDecrypt(key, iv, cipher, &plain));
    EXPECT_EQ(Bytes({0x33, 0x00, 0x01}), plain);
    // Wrong sizes and a broken last block are refused.
    EXPECT_FALSE(bvemu::sm4CbcEncrypt(Bytes(15, 0), iv, {1}, &cipher));
    // A 15-byte ciphertext is not a whole number of 16-byte blocks.
    EXPECT_FALSE(bvemu::sm4CbcDecrypt(key, iv, Bytes(15, 0), &plain));
    // Decrypting under a different key turns the last block into bytes whose padding does not
    // check out, so the call returns false rather than yielding a plaintext.
    EXPECT_FALSE(bvemu::sm4CbcDecrypt(Bytes(16, 0x12), iv, cipher, &plain));
}

TEST(ModuleWire, PacketsAndFramesHaveTheirGoldenBytes) {
    // Traced through the golden bytes, the frame has four marker bytes, 0xC0 and a big-endian
    // length of 0x000D. The 13-byte packet that follows holds ef 01 ff ff 00, a flag byte, a
    // big-endian payload length of 3, the payload 33 00 01, and the CRC 78 43.
    const Bytes frame = bvemu::wire::buildFrame(bvemu::wire::buildPacket({0x33, 0x00, 0x01}, false));
    EXPECT_EQ(hex("4252564cc0000def01ffff0000000333000178" "43"), frame);
    // Byte 5 is the flag byte and bytes 6-7 are the payload length, big-endian: 16 gives 0x00
    // 0x10.
    const Bytes keyed = bvemu::wire::buildPacket(Bytes(16, 0xAB), true);
    EXPECT_EQ(0x01, keyed[5]);
    EXPECT_EQ(0x00, keyed[6]);
    EXPECT_EQ(0x10, keyed[7]);
}

TEST(ModuleWire, PacketChecks) {
    const Bytes good = bvemu::wire::buildPacket({0xA1, 0x05}, false);
    Bytes badCrc = good;
    // Flipping the low bit of the last byte corrupts the low byte of the CRC.
    badCrc.at(badCrc.size() - 1) ^= 0x01;
    Bytes longer = good;
    longer[7] = 0x03;  // says three payload bytes, two are there
    Bytes flagged = good;
    // Changing a header byte leaves the CRC valid, because the CRC covers only the payload. The
    // packet still parses, and only bit 0 decides whether it is enciphered.
    flagged[5] = 0x03;  // only bit 0 counts
    const struct {
        const char *what;
        Bytes body;
        bvemu::wire::PacketError error;
        bool enciphered;
    } cases[] = {
        {"good", good, bvemu::wire::PacketError::None, false},
        {"flag bit 0", flagged, bvemu::wire::PacketError::None, true},
        {"bad crc", badCrc, bvemu::wire::PacketError::Crc, false},
        {"declared length beyond the body", longer, bvemu::wire::PacketError::Length, false},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 9), bvemu::wire::PacketError::Short, false},
    };
    for (const auto &c : cases) {
        bool enciphered = false;
        Bytes payload;
        // The payload and enciphered outputs are checked only on success, because the test makes
        // no claim about what they hold after an error.
        EXPECT_EQ(c.error, bvemu::wire::parsePacket(c.body, &enciphered, &payload)) << c.what;
        if (c.error == bvemu::wire::PacketError::None) {
            EXPECT_EQ(c.enciphered, enciphered) << c.what;
            EXPECT_EQ(Bytes({0xA1, 0x05}), payload) << c.what;
        }
    }
}

TEST(ModuleWire, FrameReaderCutsTheStream) {
    const Bytes a = bvemu::wire::buildFrame({1, 2, 3});
    const Bytes b = bvemu::wire::buildFrame({4});
    FrameReader reader;
    Bytes body;
    // Byte by byte.
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        // A frame that is not yet complete must give NeedMore after every byte, including the one
        // just before the last.
        reader.feed(&a[i], 1);
        ASSERT_EQ(FrameReader::Result::NeedMore, reader.next(&body));
    }
    reader.feed(&a.back(), 1);
    ASSERT_EQ(FrameReader::Result::Frame, reader.next(&body));
    EXPECT_EQ(Bytes({1, 2, 3}), body);
    // Two frames in one write.
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Both frames sit in the buffer at once, so next() must stop at the first frame's end and
    // leave the second for the following call.
    reader.feed(both.data(), both.size());
    ASSERT_EQ(FrameReader::Result::Frame, reader.next(&body));
    EXPECT_EQ(Bytes({1, 2, 3}), body);
    ASSERT_EQ(FrameReader::Result::Frame, reader.next(&body));
    EXPECT_EQ(Bytes({4}), body);
    EXPECT_EQ(FrameReader::Result::NeedMore, reader.next(&body));
    // Chunks marked "more follow" join the chunk that ends them.
    const Bytes first = bvemu::wire::buildFrame({9, 8}, bvemu::wire::kMoreChunks);
    const Bytes last = bvemu::wire::buildFrame({7}, bvemu::wire::kLastChunk);
    reader.feed(first.data(), first.size());
    // A complete frame flagged as more to come is held back rather than returned, so the reader
    // still answers NeedMore.
    EXPECT_EQ(FrameReader::Result::NeedMore, reader.next(&body));
    reader.feed(last.data(), last.size());
    ASSERT_EQ(FrameReader::Result::Frame, reader.next(&body));
    EXPECT_EQ(Bytes({9, 8, 7}), body);
    // A wrong header drops what was buffered; the next frame reads again.
    const Bytes wrong = hex("4252564dc00001ff");
    reader.feed(wrong.data(), wrong.size());
    EXPECT_EQ(FrameReader::Result::BadHeader, reader.next(&body));
    // After a bad header nothing stays buffered, so the next good frame is not read out of step.
    EXPECT_EQ(0u, reader.buffered());
    reader.feed(b.data(), b.size());
    EXPECT_EQ(FrameReader::Result::Frame, reader.next(&body));
}

TEST(ModuleSpecs, ConfigFingerAndFaultTexts) {
    bvemu::ModuleConfig config;
    std::string error;
    // The settings are comma-separated key=value pairs. The fwid and serial values are hex bytes,
    // for example serial=0102 gives {1, 2}. interrupt=0 means no interrupt endpoint.
    ASSERT_TRUE(bvemu::ModuleConfig::parse("name=A,vid=0x1234,pid=0x8050,iface=1,interrupt=0,capacity=80,first=1,"
                                           "fwid=05010203,version=V 2,presses=8,mode=loader,serial=0102",
                                           &config, &error))
        << error;
    EXPECT_EQ("A", config.name);
    EXPECT_EQ(0x1234, config.vendorId);
    EXPECT_EQ(0x8050, config.productId);
    EXPECT_EQ(1, config.interfaceNumber);
    EXPECT_FALSE(config.interruptEndpoint);
    EXPECT_EQ(80, config.capacity);
    EXPECT_EQ(1, config.firstIndex);
    EXPECT_EQ(0x05, config.firmwareId[0]);
    EXPECT_EQ("V 2", config.version);
    EXPECT_EQ(bvemu::ModuleMode::Loader, config.mode);
    EXPECT_EQ(Bytes({1, 2}), config.serialNumber);
    // Each of these is refused: a missing vid or pid, a vid wider than 16 bits, an iface above
    // 255, an unknown key, a fwid of two bytes, an unknown mode, and a key with no value.
    for (const char *bad : {"pid=0x8050", "vid=0x1234", "vid=0x12345,pid=1", "vid=1,pid=1,iface=256",
                            "vid=1,pid=1,colour=red", "vid=1,pid=1,fwid=0102", "vid=1,pid=1,mode=x", "vid"}) {
        EXPECT_FALSE(bvemu::ModuleConfig::parse(bad, &config, &error)) << bad;
    }

    bvemu::FingerEvent event;
    ASSERT_TRUE(bvemu::FingerEvent::parse("good:left index", &event));
    EXPECT_EQ("left index", event.finger);
    // Each of these four names parses on its own, and text() gives the same spelling back.
    for (const char *text : {"bad-image", "lifted", "none", "timeout"}) {
        ASSERT_TRUE(bvemu::FingerEvent::parse(text, &event)) << text;
        EXPECT_EQ(text, event.text());
    }
    // The good form needs a finger name after the colon, and an unknown word is refused.
    EXPECT_FALSE(bvemu::FingerEvent::parse("good:", &event));
    EXPECT_FALSE(bvemu::FingerEvent::parse("wet", &event));

    bvemu::Fault fault;
    // A fault is its kind followed by colon-separated key=value options, and command is read as a
    // hex byte.
    ASSERT_TRUE(bvemu::Fault::parse("slow:times=3:amount=250:command=0xa1", &fault, &error)) << error;
    EXPECT_EQ(bvemu::FaultKind::Slow, fault.kind);
    EXPECT_EQ(3u, fault.times);
    EXPECT_EQ(250u, fault.effectiveAmount());
    EXPECT_EQ(0xA1, fault.command);
    // parse starts from fresh defaults, so command is back to -1 even though the object held 0xA1.
    // With no amount given, the truncate fault's effective amount is 3.
    ASSERT_TRUE(bvemu::Fault::parse("truncate", &fault, &error));
    EXPECT_EQ(3u, fault.effectiveAmount());
    EXPECT_EQ(-1, fault.command);
    // Each of these is refused: an unknown kind, a key with no value, a value that is not a
    // number, a command above one byte, and an unknown option.
    for (const char *bad : {"melt", "stall:times", "stall:times=x", "stall:command=0x100", "stall:colour=1"})
        EXPECT_FALSE(bvemu::Fault::parse(bad, &fault, &error)) << bad;
}

}  // namespace
