// Numeric up-downs made from descriptors with their text box and buttons: typed text parsed,
// held to the range or restored, radix suffixes and hex mode, the number formats, the create
// parameters, stepping by held buttons in virtual time and by the Up and Down keys while the
// text box has the focus, the validation notifications the owner sees, and what a German keyboard
// types: a comma taken as the point, any other character refused whole and said.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Tests/TextBoxFixture.h"
#include "Platform/Testing/CommaLocale.h"

namespace HY::ControlsTesting {
namespace {

// A child descriptor with an absolute place in the up-down.
DescriptorBuilder PlacedPart(const char16_t* cls, const char16_t* name, double x, double y, double w, double h)
{
    DescriptorBuilder b(cls, name);
    LLayoutDescriptor& l = *b.Get()->GetLayout();
    // Indexed by axis, then offset and size: the down button's 60, 10, 20, 10 gives 60 and 20
    // across, 10 and 10 down.
    const double at[2][2] = {{x, w}, {y, h}};
    for (int axis = 0; axis < 2; ++axis) {
        // Position and size are reset first, so nothing the builder put there adds to the absolute
        // numbers.
        l.position[axis] = {};
        l.position[axis].reference = LLayoutDescriptor::Client;
        l.position[axis].absOffset = at[axis][0];
        l.size[axis] = {};
        l.size[axis].reference = LLayoutDescriptor::Self;
        l.size[axis].absOffset = at[axis][1];
    }
    return b;
}


// Shared by the tests below: MakeUpDown builds a complete up-down at a fixed place, SetCurrent
// gives it a value in range units, and Enter puts text into its box and has it validated. The
// fixed place matters, since the button tests press at window coordinates.
class NumericUpDownTest : public TextBoxTest {
protected:
    NumericUpDownTest()
    {
        env.factory->RegisterControlClass(u"Framework.NumericUpDown", &LControl::Create<LNumericUpDown>);
    }

    // The up-down at (10, 10), 80 x 20: its text box on the left 60 units, the up button at the
    // top right, the down button below it.
    static DescriptorBuilder UpDownDescriptor()
    {
        // With the up-down at (10, 10) the up button covers y 10 to 20 and the down button y 20 to
        // 30, both from x 70 to 90; presses at (80, 15) and (80, 25) hit their centres.
        DescriptorBuilder d(u"Framework.NumericUpDown", u"upDown");
        d.Child(PlacedPart(u"Framework.TextBox", u"textBox", 0, 0, 60, 20));
        d.Child(PlacedPart(u"Framework.Button", u"buttonUp", 60, 0, 20, 10));
        d.Child(PlacedPart(u"Framework.Button", u"buttonDown", 60, 10, 20, 10));
        return d;
    }
    // Uses EXPECT because gtest's ASSERT macros work only in functions that return void.
    RCPtr<LNumericUpDown> MakeUpDown(const DescriptorBuilder& d = UpDownDescriptor())
    {
        RCPtr<LNumericUpDown> u = Make<LNumericUpDown>(d, {10, 10, 80, 20});
        EXPECT_TRUE(u && u->GetTextBox() && u->GetUpButton() && u->GetDownButton());
        return u;
    }
    // Sets the value in range units.
    static void SetCurrent(LNumericUpDown& u, double value) { u.SetValue(u.ValueToNormalized(value)); }
    // The text as typed, then Enter: the box validates.
    static void Enter(LNumericUpDown& u, const char16_t* typed)
    {
        // Replaces the text in one go, without single keystrokes; the refusal test uses Type where
        // the characters themselves matter.
        u.GetTextBox()->SetEditText(WideString(typed), false);
        Key(*u.GetTextBox(), kReturn);
    }
};

TEST_F(NumericUpDownTest, TypedTextIsClampedRestoredOrKeptAsTyped)
{
    // The text is expected both in the box and as its committed text, and the value is in range
    // units. Where the typed text is no number, both columns give the current value back in the
    // field's own format: 4 returns as 4.00 with two decimal places, and 5 as 05 in two-digit hex.
    struct Case {
        const char* what;
        double minimum, maximum;
        int32_t decimals;
        bool radix, hex;
        double current;
        const char16_t* typed;
        const char* text;
        double value;
    };
    // A number equal to the current one stays as typed, except at either end of the range, where
    // it is rewritten. Radix suffixes choose how the digits are read, not how the result is shown:
    // 1Fh is 31, and in hex mode "16." is decimal 16, shown as 10. Hex digits are read in two's
    // complement when the range goes below 0, so FF in -128 to 127 is -1, while 100 in 0 to 255 is
    // 256 and clamps to FF.
    const Case cases[] = {
        {"clamped to the maximum", 0, 10, 0, false, false, 4, u"25", "10", 10},
        {"clamped to the minimum", -5, 10, 0, false, false, 4, u"-30", "-5", -5},
        {"a negative number", -5, 10, 0, false, false, 4, u"-3", "-3", -3},
        {"decimal places", 0, 10, 2, false, false, 4, u"1.5", "1.50", 1.5},
        {"empty text", 0, 10, 0, false, false, 4, u"", "4", 4},
        {"a minus sign alone", -5, 10, 0, false, false, 4, u"-", "4", 4},
        {"a minus sign after the first character", -5, 10, 0, false, false, 4, u"5-", "4", 4},
        {"two decimal points", 0, 10, 2, false, false, 4, u"1.2.3", "4.00", 4},
        {"a decimal point alone", 0, 10, 2, false, false, 4, u".", "4.00", 4},
        {"the same number with a trailing zero stays as typed", 0, 10, 1, false, false, 4, u"4.00", "4.00", 4},
        {"the same number at the minimum is rewritten", 0, 10, 1, false, false, 0, u"0.00", "0.0", 0},
        {"the same number at the maximum is rewritten", 0, 10, 0, false, false, 10, u"010", "10", 10},
        // Radix suffixes.
        {"an h suffix reads hexadecimal", 0, 100, 0, true, false, 4, u"1Fh", "31", 31},
        {"a point suffix reads decimal", 0, 100, 0, true, false, 4, u"12.", "12", 12},
        {"a suffix in the middle", 0, 100, 0, true, false, 4, u"1h2", "4", 4},
        {"two suffixes", 0, 100, 0, true, false, 4, u"1hh", "4", 4},
        {"both suffixes", 0, 100, 0, true, false, 4, u"1.h", "4", 4},
        {"an h without digits", 0, 100, 0, true, false, 4, u"h", "4", 4},
        {"an h after a number beyond 64 bits", 0, 100, 0, true, false, 4, u"1FFFFFFFFFFFFFFFFh", "4", 4},
        {"a point suffix in hex mode reads decimal", 0, 255, 0, true, true, 4, u"16.", "10", 16},
        // Hex mode.
        {"hex digits", 0, 255, 0, false, true, 4, u"1f", "1F", 31},
        {"hex clamped", 0, 255, 0, false, true, 4, u"100", "FF", 255},
        {"two's complement below 0", -128, 127, 0, false, true, 5, u"FF", "FF", -1},
        {"a minus sign alone in hex mode", -128, 127, 0, false, true, 5, u"-", "05", 5},
        {"hex beyond 64 bits", 0, 255, 0, false, true, 5, u"FFFFFFFFFFFFFFFFF", "05", 5},
        {"a point in hex mode", 0, 255, 2, false, true, 5, u"1.5", "05", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new up-down for each row, so no mode or text carries over from the row before.
        RCPtr<LNumericUpDown> u = MakeUpDown();
        // The range comes before the value because SetCurrent converts through it: 4 in -5 to 10
        // is stored as 9 / 15 = 0.6 and would be another number in another range.
        ASSERT_EQ(u->SetValueMapping(c.minimum, c.maximum, 0), 0);
        u->SetDecimalPlaces(c.decimals);
        u->SetRadixSuffixes(c.radix);
        u->SetHexMode(c.hex);
        SetCurrent(*u, c.current);
        Enter(*u, c.typed);
        EXPECT_EQ(Text(*u->GetTextBox()), c.text);
        EXPECT_EQ(Narrow(u->GetTextBox()->GetCommittedText()), c.text);
        EXPECT_DOUBLE_EQ(u->GetCurrentValue(), c.value);
        // Taken out of the tree, since the next row puts its up-down in the same place.
        u->Detach();
    }
}

TEST_F(NumericUpDownTest, TypedCharactersTheFieldDoesNotTakeAreRefusedWholeAndSaid)
{
    // A refused row expects the current value back, its text in the field's format, and a tooltip
    // that says so. A number out of range is not refused: 100,25 is read as 100.25 and clamped to
    // 96. "1.234,5" is refused since the point and the comma both count as decimal points. 12,5
    // equals the current 12.5, so its digits stay as typed and only the comma turns into a point.
    struct Case {
        const char* what;
        double minimum, maximum;
        int32_t decimals;
        bool hex;
        double current;
        const char16_t* typed;
        const char* text;
        double value;
        bool refused;
    };
    // A font size (-10 to 96, two decimals) and a position (whole numbers to 9999) as a German
    // keyboard types them.
    const Case cases[] = {
        {"a comma is the decimal point", -10, 96, 2, false, 12, u"0,5", "0.50", 0.5, false},
        {"a comma is the point of a clamped number", -10, 96, 2, false, 12, u"100,25", "96.00", 96, false},
        {"a point is the point", -10, 96, 2, false, 12, u"7.25", "7.25", 7.25, false},
        {"the same number kept as typed shows a point", -10, 96, 2, false, 12.5, u"12,5", "12.5", 12.5, false},
        {"a thousands point and a decimal comma", -10, 96, 2, false, 12, u"1.234,5", "12.00", 12, true},
        {"an exponent", -10, 96, 2, false, 12, u"1e3", "12.00", 12, true},
        {"a blank", -10, 96, 2, false, 12, u"1 5", "12.00", 12, true},
        {"two commas", -10, 96, 2, false, 12, u"1,2,3", "12.00", 12, true},
        {"a comma in a whole number", -9999, 9999, 0, false, 40, u"0,5", "40", 40, true},
        {"a point in a whole number", -9999, 9999, 0, false, 40, u"1.234", "40", 40, true},
        {"a thousands point in a whole number", -9999, 9999, 0, false, 40, u"1.234,5", "40", 40, true},
        {"a whole number", -9999, 9999, 0, false, 40, u"-1234", "-1234", -1234, false},
        {"a comma in hexadecimal digits", 0, 255, 0, true, 5, u"1,F", "05", 5, true},
        {"a letter past F in hexadecimal digits", 0, 255, 0, true, 5, u"1G", "05", 5, true},
    };
    // Held in a named variable so that it lives through the whole loop; the expected texts have a
    // decimal point all the same.
    Platform::Testing::CommaDecimalLocale german;
    ASSERT_EQ(german.Problem(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LNumericUpDown> u = MakeUpDown();
        ASSERT_EQ(u->SetValueMapping(c.minimum, c.maximum, 0), 0);
        u->SetDecimalPlaces(c.decimals);
        u->SetHexMode(c.hex);
        SetCurrent(*u, c.current);
        LTextBox& box = *u->GetTextBox();
        // Emptied first, so that the typed characters are the whole text and are not added to the
        // current number.
        box.SetEditText(WideString(), false);
        Type(box, c.typed);
        // Even a text that will be refused is shown in full up to this point: it is judged as a
        // whole at Return, not character by character.
        EXPECT_EQ(Narrow(box.GetText()), Narrow(WideString(c.typed))) << "the box shows what was typed";
        Key(box, kReturn);
        EXPECT_EQ(Text(box), c.text);
        EXPECT_DOUBLE_EQ(u->GetCurrentValue(), c.value);
        // The qualified call reads LControl's own tooltip even if the text box overrides the
        // method.
        const std::string why = Narrow(box.LControl::GetToolTipText());
        if (c.refused) {
            // The message quotes the text as typed and the text now shown: for 1,F in the hex
            // field it names "1,F" and says that it keeps 05.
            EXPECT_NE(why.find("\"" + Narrow(WideString(c.typed)) + "\" is not a number this field takes"), std::string::npos)
                << why;
            EXPECT_NE(why.find("it keeps " + std::string(c.text)), std::string::npos) << why;
            // The next number taken gives the box its own tooltip again.
            Enter(*u, c.hex ? u"0A" : u"3");
            // The number entered above is within range for each refused row: 3 in both decimal
            // ranges, and 0A, which is 10, in 0 to 255. It is therefore accepted and clears the
            // message.
            EXPECT_EQ(Narrow(box.LControl::GetToolTipText()), "");
        } else {
            // Clamping counts as taking the number, so 100,25 leaves no message either.
            EXPECT_EQ(why, "");
        }
        u->Detach();
    }
}

TEST_F(NumericUpDownTest, HexModeIsAsWideAsTheRangeNeeds)
{
    // The value is in range units; the width of the text has to follow from the two limits alone.
    struct Case {
        double minimum, maximum, value;
        const char* text;
    };
    // The digits cover 8, 16 or 32 bits, whichever first holds both limits: 65535 still fits four
    // digits, 100000 needs eight, and -40000 is past the signed 16-bit limit of -32768, so -1
    // shows as eight Fs. A maximum of 5e9 is more than 32 bits hold, yet 4294967295 still shows as
    // eight digits with no zeros in front.
    const Case cases[] = {
        {0, 255, 10, "0A"},          {-128, 127, -1, "FF"},       {0, 65535, 4096, "1000"},
        {-32768, 32767, -2, "FFFE"}, {0, 100000, 65536, "00010000"}, {-40000, 40000, -1, "FFFFFFFF"},
        {0, 5e9, 4294967295.0, "FFFFFFFF"},
    };
    // One up-down serves all the rows, so the width also has to follow a range that changes on a
    // live control.
    RCPtr<LNumericUpDown> u = MakeUpDown();
    u->SetHexMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(u->SetValueMapping(c.minimum, c.maximum, 0), 0);
        SetCurrent(*u, c.value);
        // Writes the text again from the value and the new range, so a row does not depend on
        // whether setting the value changed anything.
        u->UpdateText();
        EXPECT_EQ(Text(*u->GetTextBox()), c.text);
    }
}

TEST_F(NumericUpDownTest, FormatsRangesFiltersAndCreateParameters)
{
    // Parameters are strings that are read while the control is created, so the getters below must
    // already give the parsed numbers with no setter called.
    RCPtr<LNumericUpDown> u = MakeUpDown(UpDownDescriptor()
                                             .Param(u"DECIMAL_PLACES", u"2")
                                             .Param(u"INCREMENT", u"0.25")
                                             .Param(u"RANGE_MIN", u"-5")
                                             .Param(u"RANGE_MAX", u"5")
                                             .Param(u"RANGE_TYPE", u"2"));
    EXPECT_EQ(u->GetDecimalPlaces(), 2);
    EXPECT_DOUBLE_EQ(u->GetIncrement(), 0.25);
    EXPECT_DOUBLE_EQ(u->GetMinimumValue(), -5);
    EXPECT_DOUBLE_EQ(u->GetMaximumValue(), 5);
    EXPECT_EQ(u->GetValueMappingKind(), 0) << "RANGE_TYPE 2 is ignored";
    // The allowed set is put together from the settings: point and comma because there are decimal
    // places, the minus sign because the minimum is below 0. Both drop out further down as those
    // settings change.
    EXPECT_EQ(Narrow(u->GetAllowedCharacters()), "0123456789.,-");
    EXPECT_EQ(Narrow(u->GetTextBox()->GetCharacterFilter()), "") << "the box drops nothing typed";
    EXPECT_EQ(Text(*u->GetTextBox()), "-5.00") << "the box shows the value from creation on";

    SetCurrent(*u, 1.5);
    EXPECT_EQ(Text(*u->GetTextBox()), "1.50");
    // A negative count is ignored and the 2 stays.
    u->SetDecimalPlaces(-1);
    EXPECT_EQ(u->GetDecimalPlaces(), 2);
    // Only the text is rounded to 2; the value stays at 1.5, as the range change below shows.
    u->SetDecimalPlaces(0);
    EXPECT_EQ(Text(*u->GetTextBox()), "2");
    EXPECT_EQ(Narrow(u->GetAllowedCharacters()), "0123456789-");

    // A minimum above the maximum gives E_FAIL; mapping kind 1 with a minimum of 0, and kind 3,
    // give E_INVALIDARG.
    EXPECT_EQ(u->SetValueMapping(5, 1, 0), E_FAIL);
    EXPECT_EQ(u->SetValueMapping(0, 10, 1), E_INVALIDARG);
    EXPECT_EQ(u->SetValueMapping(1, 2, 3), E_INVALIDARG);
    EXPECT_DOUBLE_EQ(u->GetMinimumValue(), -5) << "a refused range changes nothing";
    // 1.5 in -5 to 5 is position 6.5 / 10 = 0.65, which becomes 13 in 0 to 20. Had the rounded 2
    // been stored, the position would be 0.7 and the text 14.
    ASSERT_EQ(u->SetValueMapping(0, 20, 0), 0);
    EXPECT_EQ(Text(*u->GetTextBox()), "13") << "the position stays: 0.65 of the new range";
    EXPECT_EQ(Narrow(u->GetAllowedCharacters()), "0123456789");
    // Suffixes bring in the hex digits as well as the point and h, because a number ending in h
    // may contain them even outside hex mode.
    u->SetRadixSuffixes(true);
    EXPECT_EQ(Narrow(u->GetAllowedCharacters()), "0123456789.habcdefABCDEF");
    u->SetHexMode(true);
    EXPECT_EQ(Narrow(u->GetAllowedCharacters()), "0123456789abcdefABCDEF.h");

    // Text set on the up-down itself is read as a number and held to the range; the value is
    // what the box shows, to the decimal places.
    u->SetHexMode(false);
    // A point typed into a whole-number field is refused, but through SetText 7.4 is taken and
    // ends as 7, the number the box can show. With one decimal place the same text gives 7.4.
    u->SetText(WideString(u"7.4"));
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 7);
    u->SetDecimalPlaces(1);
    u->SetText(WideString(u"7.4"));
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 7.4);
    u->SetText(WideString(u"99"));
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 20);
}

TEST_F(NumericUpDownTest, HeldButtonsStepByTheIncrementWithinTheRange)
{
    RCPtr<LNumericUpDown> u = MakeUpDown(UpDownDescriptor().Param(u"RANGE_MAX", u"10").Param(u"INCREMENT", u"2"));
    // Placed at y 100, clear of the buttons that are pressed by coordinates.
    RCPtr<LControl> linked = InputTesting::Probe::Make(log, RCPtr<LControl>(top.Get()), "linked", {0, 100, 10, 10});
    u->SetLinkedControl(linked);
    SetCurrent(*u, 1);
    // The up button: repeats at the press, 0.3 s later and every 0.1 s.
    Press(80, 15);
    // The first step comes with the press itself, 1 to 3, before any time has run.
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 3);
    // 420 ms takes in the repeats at 300 and 400 ms: 3 to 5 to 7.
    RunIdle(420ms);
    Release(80, 15);
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 7);
    EXPECT_EQ(Text(*u->GetTextBox()), "7");
    // The linked control gets the position, not the number: 7 of 10 is 0.7.
    EXPECT_DOUBLE_EQ(linked->GetValue(), 0.7) << "the linked control follows";
    // Held until the value stands at the maximum: the range holds it there.
    Press(80, 15);
    // From 7 the press gives 9; the next repeat would give 11 and is held to 10, and later ones
    // change nothing.
    RunIdle(500ms);
    Release(80, 15);
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 10);
    EXPECT_EQ(Text(*u->GetTextBox()), "10");
    // The down button.
    Press(80, 25);
    Release(80, 25);
    // Released with no time run, so only the step at the press counts: 10 to 8. It also shows that
    // a step down leaves the maximum normally.
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 8);
    // A button that could take the focus would draw it away from the text box at each press.
    EXPECT_FALSE(u->GetUpButton()->CanTakeFocus());
}

TEST_F(NumericUpDownTest, UpAndDownKeysStepWhileTheTextBoxHasTheFocus)
{
    // No INCREMENT is given, so the steps here are 1.
    RCPtr<LNumericUpDown> u = MakeUpDown(UpDownDescriptor().Param(u"RANGE_MAX", u"10"));
    SetCurrent(*u, 4);
    RCPtr<LTextBox> box = u->GetTextBox();
    box->SetFocus(true);
    // The keys are meant to work only from a focused box, so the rest would prove nothing without
    // this.
    ASSERT_TRUE(box->HasFocus());
    box->OnKey(KeyDown(kUp));
    RunIdle(200ms);
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 5);
    // Two presses with no time between them: both must count, 5 to 4 to 3, though the first has
    // not run its course when the second arrives.
    box->OnKey(KeyDown(kDown));
    box->OnKey(KeyDown(kDown));
    RunIdle(200ms);
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 3) << "a second press completes the first at once";
    EXPECT_EQ(Text(*box), "3");
    EXPECT_TRUE(box->HasFocus()) << "the buttons never take the focus";
    box->OnKey(KeyDown(kUp, kShiftKey));
    RunIdle(200ms);
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 3) << "only the plain keys step";
}

// An owner that rejects every text it is asked about.
class Rejecter : public LNotificationClient {
public:
    // The parameter carries the answer as well as the question: the handler writes valid into the
    // object it was sent, and the text box acts on it afterwards. That is why the const is cast
    // away. Other notifications pass untouched.
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        if (std::u16string_view(n->GetID()) == u"NID_TEXTBOX_VALIDATING")
            const_cast<LTextValidationParams*>(dynamic_cast<const LTextValidationParams*>(n->GetParameter().Get()))
                ->valid = false;
        return 0;
    }
};

TEST_F(NumericUpDownTest, TheOwnerSeesTheValidationAndMayRejectTheText)
{
    RCPtr<LNumericUpDown> u = MakeUpDown(UpDownDescriptor().Param(u"RANGE_MAX", u"10"));
    // Listens on the up-down and not on its text box, so this also checks that the box's
    // notifications are passed on to the up-down's own clients.
    counter->Listen(*u, u"NID_TEXTBOX_VALIDATING");
    counter->Listen(*u, u"NID_TEXTBOX_VALIDATED");
    Enter(*u, u"6");
    // Each accepted validation must be followed by its VALIDATED. How many rounds one Enter causes
    // is left open, hence at least one.
    EXPECT_EQ(counter->Count(u"NID_TEXTBOX_VALIDATED"), counter->Count(u"NID_TEXTBOX_VALIDATING"));
    EXPECT_GE(counter->Count(u"NID_TEXTBOX_VALIDATED"), 1);
    EXPECT_EQ(dynamic_cast<const LTextValidationParams*>(counter->lastParameter.Get())->text, WideString(u"6"));

    RCPtr<Rejecter> rejecter(new Rejecter);
    // Added only after 6 was accepted, so there is an earlier value to fall back on.
    u->AddClient(RCPtr<LNotificationClient>(rejecter.Get()), u"NID_TEXTBOX_VALIDATING");
    Enter(*u, u"9");
    // A rejection by the owner differs from text that is no number: the box is not restored but
    // goes on showing 9, while the value and the committed text stay at 6.
    EXPECT_DOUBLE_EQ(u->GetCurrentValue(), 6) << "a rejected text never reaches the value";
    EXPECT_EQ(Text(*u->GetTextBox()), "9") << "the box keeps the typed text";
    EXPECT_EQ(Narrow(u->GetTextBox()->GetCommittedText()), "6");
}

} // namespace
} // namespace HY::ControlsTesting
