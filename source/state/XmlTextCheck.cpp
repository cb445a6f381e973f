/*
 * Validates, in one forward pass with no allocation, that a byte range is a small XML document.
 * isPlainXml first rejects null input, sizes beyond the int range, zero bytes and invalid UTF-8,
 * then hands the text to XmlWalker. The walker keeps one cursor, `next`, that every method moves
 * towards the fixed `end`. document() runs the prolog steps in order, and element() recurses
 * through content() for nested elements with a depth bounded by XmlTextCheck::maxDepth. Each
 * method returns false at the first byte it cannot accept.
 */
#include "XmlTextCheck.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>

namespace
{

// A recursive-descent recogniser over [next, end). Each read is guarded by atEnd, peek, a prior
// startsWith or a length check, so it stays within `end`.
class XmlWalker
{
public:
    XmlWalker (const char* text, std::size_t size) noexcept : next (text), end (text + size) {}

    bool document() noexcept
    {
        // The framework's file reader skips a UTF-8 byte-order mark, and its parser white
        // space before the declaration.
        if (startsWith ("\xef\xbb\xbf"))
            next += 3;

        skipSpace();

        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;

        if (! misc())
            return false;

        if (startsWith ("<!DOCTYPE") && ! documentType())
            return false;

        if (! misc() || ! element (0) || ! misc())
            return false;

        // The cursor must land exactly on `end`, so any text after the root element and the
        // comments that follow it fails the check.
        return next == end;
    }

private:
    bool atEnd() const noexcept                 { return next == end; }
    // Returns '\0' past the end. isPlainXml rejects zero bytes, so here '\0' can only mean the
    // input ran out, and callers compare against it without a separate atEnd test.
    char peek (std::size_t ahead = 0) const noexcept   { return (std::size_t) (end - next) > ahead ? next[ahead] : '\0'; }

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (std::size_t) (end - next) >= n && std::memcmp (next, s, n) == 0;
    }

    bool skipPast (const char* s) noexcept
    {
        const auto n = std::strlen (s);

        // Finds the first occurrence of s and leaves next just after it: with next at "a-->b" and
        // s "-->", next ends on "b". On failure next is unchanged and the caller rejects the
        // document.
        for (auto* p = next; (std::size_t) (end - p) >= n; ++p)
        {
            if (std::memcmp (p, s, n) == 0)
            {
                next = p + n;
                return true;
            }
        }

        return false;
    }

    static bool isSpace (char c) noexcept       { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) noexcept   { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':'; }
    static bool isNameChar (char c) noexcept    { return isNameStart (c) || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '.'; }

    void skipSpace() noexcept
    {
        while (! atEnd() && isSpace (*next))
            ++next;
    }

    /** White space and comments. */
    bool misc() noexcept
    {
        // Loops so that several comments separated by white space are all consumed; an
        // unterminated comment makes it fail instead of returning true.
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            next += 4;

            if (! skipPast ("-->"))
                return false;
        }
    }

    /** A document type declaration, ended as the framework's parser ends it: at the '>'
        that balances every '<' since its own. The framework only looks inside it for
        entities, and the document may only use the predefined ones. */
    bool documentType() noexcept
    {
        next += 9;   // "<!DOCTYPE"

        // open counts unbalanced '<'. For "<!DOCTYPE r [<!ENTITY x 'y'>]>" the inner '<' raises it
        // to 2, its '>' lowers it to 1, and the final '>' brings it to 0.
        for (std::size_t open = 1; ! atEnd(); ++next)
        {
            if (*next == '<')
            {
                ++open;
            }
            else if (*next == '>' && --open == 0)
            {
                ++next;
                return true;
            }
        }

        return false;
    }

    bool name (const char*& start, std::size_t& length) noexcept
    {
        // Fails without moving when the first byte cannot start a name. Otherwise it consumes the
        // longest run of name bytes and reports them as a pointer into the input, which closingTag
        // later compares against.
        if (! isNameStart (peek()))
            return false;

        start = next;

        while (! atEnd() && isNameChar (*next))
            ++next;

        length = (std::size_t) (next - start);
        return true;
    }

    bool entity() noexcept
    {
        ++next;   // '&'

        // A numeric reference needs one to eight digits and a ';'. Only a lowercase 'x' selects
        // hex, so "&#x41;" passes while "&#X41;", "&#;" and "&#123456789;" fail.
        if (peek() == '#')
        {
            ++next;
            const bool hex = peek() == 'x';
            next += hex ? 1 : 0;
            int digits = 0;

            while (! atEnd() && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *next) >= 0
                                     : juce::CharacterFunctions::isDigit (*next)))
            {
                ++next;
                ++digits;
            }

            if (digits == 0 || digits > 8 || peek() != ';')
                return false;

            ++next;
            return true;
        }

        // Only the predefined entities: others would need a document type definition.
        for (const char* predefined : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            // The match starts just after the '&', so "&amp;" consumes the '&' plus the four bytes
            // of "amp;".
            if (startsWith (predefined))
            {
                next += std::strlen (predefined);
                return true;
            }
        }

        return false;
    }

    bool attributeValue() noexcept
    {
        // Either quote character may open the value, and only the same one closes it, so 'a"b' is
        // accepted. A raw '<', a bad entity, or running off the end fails.
        const char quote = peek();

        if (quote != '"' && quote != '\'')
            return false;

        for (++next; ! atEnd(); )
        {
            const char c = *next;

            if (c == quote)
            {
                ++next;
                return true;
            }

            if (c == '<')
                return false;

            if (c != '&')
                ++next;
            else if (! entity())
                return false;
        }

        return false;
    }

    // depth is the nesting level: the root is 0 and content() passes depth + 1, so at most
    // maxDepth + 1 levels are accepted.
    bool element (int depth) noexcept
    {
        const char* tag = nullptr;
        std::size_t tagLength = 0;

        if (depth > XmlTextCheck::maxDepth || peek() != '<')
            return false;

        ++next;

        if (! name (tag, tagLength))
            return false;

        for (;;)
        {
            // Records whether white space came first, because an attribute must be separated from
            // what precedes it: "<a b='1'c='2'>" fails at c.
            const bool spaced = isSpace (peek());
            skipSpace();

            if (startsWith ("/>"))
            {
                next += 2;
                return true;
            }

            if (peek() == '>')
            {
                ++next;
                break;
            }

            const char* attribute = nullptr;
            std::size_t attributeLength = 0;

            if (! spaced || ! name (attribute, attributeLength))
                return false;

            skipSpace();

            if (peek() != '=')
                return false;

            ++next;
            skipSpace();

            if (! attributeValue())
                return false;
        }

        // The closing tag must repeat this element's own name, so mismatched nesting such as
        // "<a><b></a>" fails in the inner closingTag.
        return content (depth) && closingTag (tag, tagLength);
    }

    bool content (int depth) noexcept
    {
        for (;;)
        {
            if (atEnd())
                return false;

            // Stops at any "</" without consuming it, leaving closingTag to decide whether it
            // belongs to this element. Reaching the end first rejects an unclosed element.
            if (startsWith ("</"))
                return true;

            if (startsWith ("<!--"))
            {
                next += 4;

                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                next += 9;

                if (! skipPast ("]]>"))
                    return false;
            }
            else if (peek() == '<')
            {
                // A processing instruction here reaches element(), which fails at the '?' because
                // '?' cannot start a name.
                if (! element (depth + 1))
                    return false;
            }
            else if (peek() == '&')
            {
                if (! entity())
                    return false;
            }
            else
            {
                // Any other byte is plain text and is stepped over one at a time.
                ++next;
            }
        }
    }

    bool closingTag (const char* tag, std::size_t length) noexcept
    {
        next += 2;   // "</"

        // The stored name is compared as a prefix, and the following '>' test makes "</ab>" fail
        // for tag "a".
        if ((std::size_t) (end - next) < length || std::memcmp (next, tag, length) != 0)
            return false;

        next += length;
        skipSpace();

        if (peek() != '>')
            return false;

        ++next;
        return true;
    }

    const char* next;
    const char* const end;
};

} // namespace

bool XmlTextCheck::isPlainXml (const char* text, std::size_t size) noexcept
{
    // The int limit matches the length type isValidString takes, and the zero-byte test is what
    // lets peek's '\0' stand for the end.
    if (text == nullptr || size > (std::size_t) std::numeric_limits<int>::max()
        || std::memchr (text, 0, size) != nullptr || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return false;

    return XmlWalker (text, size).document();
}
