/*
 * Tests the exception helpers: which catch clauses a thrown kind matches, what text it carries,
 * how a result code is formatted and how a rendered signature is reduced to a qualified function
 * name. The throwers in Checks sit in a named namespace because their qualified names are part of
 * the expected texts.
 */
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Checks {

// Has one type and one value parameter so that the expected text must show both, as in Holder<int,
// 3>.
template <class T, int Size>
struct Holder {
    [[noreturn]] static void Fail() { HY::ThrowError<std::domain_error>({"first", "second"}); }
};

void FailWith(HRESULT code)
{
    HY::ThrowIfFailed(code);
}

} // namespace Checks

namespace {

using namespace HY;

// False means either that another type was thrown or that nothing was. The expectation on
// std::exception below tells the two apart.
template <class Caught>
bool Catches(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (const Caught&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

TEST(Exception, EachKindIsCaughtByItsStandardClassAndTheMarkerBase)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        bool asLogicError;
        bool asRuntimeError;
    };
    // The throwers capture this string by reference, so it must outlive the table.
    const std::string text = "Kind : detail : F : path : Line 1";
    const Case cases[] = {
        {"logic", [&] { ThrowLogicError(text); }, true, false},
        {"out of range", [&] { ThrowOutOfRange(text.c_str()); }, true, false},
        {"domain", [&] { ThrowDomainError(text.c_str()); }, true, false},
        {"invalid argument", [&] { ThrowInvalidArgument(text.c_str()); }, true, false},
        {"runtime", [&] { ThrowRuntimeError(text); }, false, true},
        {"failed result", [&] { ThrowFailedResult(text); }, false, false},
        {"bad alloc", [&] { ThrowBadAlloc(text.c_str()); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Catches<std::exception>(c.thrower));
        EXPECT_TRUE(Catches<ExceptionBase>(c.thrower));
        EXPECT_EQ(Catches<std::logic_error>(c.thrower), c.asLogicError);
        EXPECT_EQ(Catches<std::runtime_error>(c.thrower), c.asRuntimeError);
        try {
            c.thrower();
        } catch (const ExceptionBase& error) {
            // Goes from the marker base to the std::exception part of the same object; the
            // reference form throws std::bad_cast if there is none.
            const auto& standard = dynamic_cast<const std::exception&>(error);
            EXPECT_STREQ(error.GetErrorText(), standard.what());
            // A bad alloc reports the library's own message instead of the text passed in, and
            // that wording varies between implementations, so it is asked for at run time.
            const std::string expected = c.name == std::string("bad alloc") ? std::bad_alloc().what() : text;
            EXPECT_EQ(standard.what(), expected);
        }
    }
}

TEST(Exception, TextOutlivesTheStringItWasBuiltFrom)
{
    // The source string is a temporary, gone before what() is read. An exception that kept a mere
    // pointer to it would fail here.
    auto make = [] { return Exception<std::runtime_error>(std::string("Runtime Error : ") + std::string(40, 'x')); };
    const auto error = make();
    EXPECT_EQ(std::string(error.what()), "Runtime Error : " + std::string(40, 'x'));
}

TEST(Exception, FormatHYRESULTWritesThe32BitPatternInLowerCaseHex)
{
    // E_FAIL is negative as a signed value, yet prints as its unsigned pattern. There is no prefix
    // or zero padding: 0x0ABC gives abc.
    EXPECT_EQ(FormatHYRESULT(E_FAIL), "HYRESULT = 80004005");
    EXPECT_EQ(FormatHYRESULT(E_INVALIDARG), "HYRESULT = 80070057");
    EXPECT_EQ(FormatHYRESULT(0), "HYRESULT = 0");
    EXPECT_EQ(FormatHYRESULT(1), "HYRESULT = 1");
    EXPECT_EQ(FormatHYRESULT(0x0ABC), "HYRESULT = abc");
}

TEST(Exception, TextJoinsKindDetailsFunctionPathAndLine)
{
    try {
        Checks::Holder<int, 3>::Fail();
    } catch (const Exception<std::domain_error>& error) {
        const std::string text = error.what();
        // The comparison stops before the line number, so moving code in this file does not break
        // it. Renaming Holder, Fail or the namespace does.
        EXPECT_TRUE(text.starts_with("Domain Error : first : second : Checks::Holder<int, 3>::Fail : "
                                     "Device/ZIRurivarov/Utilities/Storage/Tests/ExceptionTests.cpp : Line "))
            << text;
    }

    EXPECT_NO_THROW(Checks::FailWith(S_OK));
    // S_FALSE is 1 and counts as success; failure codes are the negative ones.
    EXPECT_NO_THROW(Checks::FailWith(S_FALSE));
    try {
        Checks::FailWith(E_INVALIDARG);
        FAIL() << "a failed result passed";
    } catch (const Exception<FailedResultException>& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("Failed Result : HYRESULT = 80070057 : Checks::FailWith : "
                                     "Device/ZIRurivarov/Utilities/Storage/Tests/ExceptionTests.cpp : Line "))
            << error.what();
    }
}

TEST(Exception, FunctionNamesAreQualifiedWithTheirTemplateArguments)
{
    struct Case {
        const char* rendered;
        const char* expected;
    };
    // The signatures come in two styles: "[with T = X; P = Y]" as GCC writes it and "[T = X, P =
    // Y]" as Clang does. Return type, parameters and const are dropped and template names replaced
    // by their arguments. The comma inside std::map<int, int> must not split the argument, and the
    // int32_t alias entry must not end up in the name. A name without parentheses, such as main,
    // passes through unchanged.
    const Case cases[] = {
        {"void HY::LRefCountedObject::Undo()", "HY::LRefCountedObject::Undo"},
        {"void HY::ConstRCPtr<T, P>::Unshare() [with T = HY::LControl; P = HY::LControl*]",
         "HY::ConstRCPtr<HY::LControl, HY::LControl*>::Unshare"},
        {"void HY::ConstRCPtr<HY::LControl>::Unshare() [T = HY::LControl, P = HY::LControl *]",
         "HY::ConstRCPtr<HY::LControl>::Unshare"},
        {"HY::RCPtr<T>& HY::RCPtrQueue<T, Slots, Lock>::Dequeue(HY::RCPtr<T>&) [with T = X; unsigned int Slots = 256; "
         "Lock = HY::FastMutex]",
         "HY::RCPtrQueue<X, 256, HY::FastMutex>::Dequeue"},
        {"int32_t HY::Thing<T>::Lock(uint32_t) const [with T = std::map<int, int>; int32_t = int]",
         "HY::Thing<std::map<int, int>>::Lock"},
        {"main", "main"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionDetail::QualifiedFunctionName(c.rendered), c.expected) << c.rendered;
}

} // namespace
