// MIDI port names in the three naming modes.
#include <gtest/gtest.h>

#include "Device/Streaming/Configuration/MidiPortNames.h"

namespace {

struct NameCase {
    LONG mode;
    bool capture;
    ULONG port;
    std::u16string jack, maker, product, expected;
};

} // namespace

TEST(MidiPortNames, NamesInEveryMode)
{
    const NameCase cases[] = {
        // Qualified names: the jack name alone when it already begins with the
        // device name as a whole word, else the device name in front of it.
        {2, false, 0, u"foo midi", u"", u"Foo", u"foo midi"},
        {2, false, 0, u"Out", u"", u"Foo", u"Foo Out"},
        {2, false, 0, u"", u"", u"Foo", u"Foo Port 1"},
        {2, true, 4, u"", u"", u"Foo", u"Foo Port 5"},
        {2, false, 0, u"Foo2", u"", u"Foo", u"Foo Foo2"},
        {2, false, 0, u"Foo_Bar", u"", u"Foo", u"Foo_Bar"},
        {2, false, 0, u"FOO", u"", u"Foo", u"FOO"},
        {2, false, 0, u"Foo(1)", u"", u"Foo", u"Foo(1)"},
        {2, false, 0, u"Foo-1", u"", u"Foo", u"Foo-1"},
        {2, false, 0, u"Foo/1", u"", u"Foo", u"Foo/1"},
        {2, false, 0, u"Foo:1", u"", u"Foo", u"Foo:1"},
        {2, false, 0, u"Foo[1]", u"", u"Foo", u"Foo[1]"},
        {2, false, 0, u"Foo.1", u"", u"Foo", u"Foo Foo.1"},
        {2, false, 0, u"  Foo \t\r In  ", u"", u"Foo", u"Foo In"},
        {2, false, 0, u"In", u"", u"  Foo\t\tBar ", u"Foo Bar In"},
        // The maker and product together also count as the device's name.
        {2, false, 0, u"Acme Keys MIDI", u"Acme", u"Keys", u"Acme Keys MIDI"},
        {2, false, 0, u"Acme_keys  midi", u"Acme", u"Keys", u"Acme_keys midi"},
        {2, false, 0, u"Acme MIDI", u"Acme", u"Keys", u"Keys Acme MIDI"},
        // Without a product name the maker names the device, then a fixed text.
        {2, false, 0, u"Out", u"Acme", u"", u"Acme Out"},
        {2, false, 1, u"", u"", u"", u"USB MIDI Device Port 2"},
        // Jack names as they stand, or qualified when there is none.
        {1, false, 0, u" My  Port ", u"", u"Foo", u" My  Port "},
        {1, true, 1, u"", u"", u"Foo", u"Foo Port 2"},
        // Numbered names.
        {0, true, 2, u"In", u"Acme", u"Foo", u"MIDIIN3 (Foo)"},
        {0, false, 0, u"Out", u"Acme", u"Foo", u"MIDIOUT1 (Foo)"},
        {7, false, 0, u"Out", u"Acme", u"Foo", u"MIDIOUT1 (Foo)"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " port " << c.port << " case "
                                        << (&c - cases));
        EXPECT_EQ(MidiPortName(c.mode, c.capture, c.port, c.jack, c.maker, c.product), c.expected);
    }
}

TEST(MidiPortNames, NumberedNamesFitTheirBuffer)
{
    // 63 characters and the terminator; a surrogate pair is not cut in half.
    const std::u16string longProduct(80, u'x');
    const std::u16string name = MidiPortName(0, true, 0, u"", u"", longProduct);
    EXPECT_EQ(name.size(), 63u);
    EXPECT_EQ(name.substr(0, 9), u"MIDIIN1 (");

    std::u16string product(52, u'x'); // "MIDIOUT1 (" is 10 units: the pair would be cut after its first half
    product += u"\U0001F3B9";
    const std::u16string cut = MidiPortName(0, false, 0, u"", u"", product);
    EXPECT_EQ(cut, u"MIDIOUT1 (" + std::u16string(52, u'x'));
}

TEST(MidiPortNames, CleaningAndComparing)
{
    EXPECT_EQ(CleanName(u"\t a \n\v b_c  "), u"a b_c");
    EXPECT_EQ(CleanName(u"   "), u"");
    EXPECT_EQ(NormalizeName(u" Ab__C\tD "), u"ab c d");
    EXPECT_TRUE(BeginsWithWord(u"foo", u"foo"));
    EXPECT_TRUE(BeginsWithWord(u"foo bar", u"foo"));
    EXPECT_FALSE(BeginsWithWord(u"foobar", u"foo"));
    EXPECT_FALSE(BeginsWithWord(u"fo", u"foo"));
    EXPECT_FALSE(BeginsWithWord(u"foo", u""));
}
