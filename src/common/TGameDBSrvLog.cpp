// TGameDBSrv: the log rows.
//
// A long entry is cut at blanks into rows of about even length. Every row but
// the one holding the start of the text begins with a caron, every row but the
// one holding its end ends with "^", so a reader can join them again. Rows are
// sent head first, so their LOG_IDs follow the text's order: the game-log
// reader joins rows in LOG_ID order.

#include <cmath>

#include "common/MyUtilsFormat.h"
#include "common/TGameDBSrv.h"

namespace {

constexpr size_t kRowBytes = 130;           // a text up to this length is one row
constexpr size_t kPieceBytes = 128;         // a too-long word is cut into pieces of at most this
const std::string kContinued = "\xCB\x87";  // U+02C7 CARON: this row continues an earlier one
const std::string kContinues = "^";         // a later row continues this one

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Pieces of at most kPieceBytes, cut only between UTF-8 characters (a cut
// inside a character would make the server refuse the row). Every piece gets
// "-" appended, every piece but the first "-" put in front.
std::vector<std::string> CutWord(const std::string& word) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    do {
        size_t len = std::min(kPieceBytes, word.size() - pos);
        if (pos + len < word.size()) {
            size_t cut = len;
            while (cut > 0 && IsUtf8Continuation(word[pos + cut])) --cut;
            if (cut > 0) len = cut;  // no boundary at all (not UTF-8): cut at the byte limit
        }
        pieces.push_back((pos == 0 ? "" : "-") + word.substr(pos, len) + "-");
        pos += len;
    } while (pos < word.size());
    return pieces;
}

}  // namespace

std::vector<std::string> TGameDBSrv::LogRows(const std::string& Message) {
    std::string text;
    text.reserve(Message.size());
    for (char c : Message)
        if (c != ' ' || text.empty() || text.back() != ' ') text.push_back(c);
    if (text.empty()) return {};

    std::vector<std::string> words = MyUtils::string2vector(text, " ", true);
    const size_t n = static_cast<size_t>(std::ceil(static_cast<double>(text.size()) / kRowBytes));
    const double budget = static_cast<double>(text.size() + 1 - words.size()) / static_cast<double>(n);

    // Fill rows word by word. A word that overflows the budget starts a new
    // row once the row holds two words; otherwise the row's first word is cut
    // into pieces, each later piece a row of its own. Filling then goes on
    // with the word after the cut one; a piece is never cut again.
    std::vector<size_t> rowStart{0};
    std::vector<bool> isPiece(words.size(), false);
    double count = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        count += static_cast<double>(words[i].size());
        if (count <= budget) continue;
        const size_t start = rowStart.back();
        if (i > start && (i - start >= 2 || isPiece[start])) {
            rowStart.push_back(i);
            count = static_cast<double>(words[i].size());
            continue;
        }
        if (isPiece[start]) continue;
        std::vector<std::string> pieces = CutWord(words[start]);
        const size_t k = pieces.size();
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(start));
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(start), pieces.begin(), pieces.end());
        isPiece.erase(isPiece.begin() + static_cast<std::ptrdiff_t>(start));
        isPiece.insert(isPiece.begin() + static_cast<std::ptrdiff_t>(start), k, true);
        for (size_t p = 1; p < k; ++p) rowStart.push_back(start + p);
        count = static_cast<double>(words[start + k - 1].size());
        // Go on with the word after the cut one: index start + k, next loop
        // step. When the cut word preceded word i, word i comes again.
        i = start + k - 1;
    }

    // n rows, the last taking every word left; fewer when fewer were formed.
    const size_t rows = std::min(n, rowStart.size());
    std::vector<std::string> out;
    out.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
        const size_t end = r + 1 < rows ? rowStart[r + 1] : words.size();
        std::string row = r != 0 ? kContinued : "";
        for (size_t w = rowStart[r]; w < end; ++w) {
            if (w != rowStart[r]) row += ' ';
            row += words[w];
        }
        if (r + 1 < rows) row += kContinues;
        out.push_back(std::move(row));
    }
    return out;
}

std::string TGameDBSrv::ValidUTF8(const std::string& text) {
    static const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        size_t len = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead < 0x80) len = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) len = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3;
            if (lead == 0xE0) low = 0xA0;       // no overlong forms
            else if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4;
            if (lead == 0xF0) low = 0x90;
            else if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        }
        bool ok = len != 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char c = byte(i + k);
            ok = k == 1 ? (c >= low && c <= high) : IsUtf8Continuation(text[i + k]);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += kReplacement;  // one replacement per bad byte
            ++i;
        }
    }
    return out;
}

bool TGameDBSrv::HasHeldLogProcedure() {
    if (!mHeldLogProcedure) {
        fb::Statement st(db, CurrentTransaction);
        st.Prepare("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'WRITE_LOG_HELD' AND "
                   "RDB$PACKAGE_NAME IS NULL");
        st.Execute();
        mHeldLogProcedure = st.Fetch() && st.GetInt64(1) > 0;
    }
    return *mHeldLogProcedure;
}

int TGameDBSrv::WriteLog(const std::string& ClientIP, uint64_t GameId, uint64_t LogTypeID, const std::string& Message,
                         int64_t heldMs) {
    if (!CurrentStatement) throw fb::LogicException("TGameDBSrv::WriteLog", "no current statement");
    // WRITE_LOG keeps the four inputs every installation's database has; a
    // database not yet brought to the schema gets the held rows through it.
    const bool held = heldMs > 0 && HasHeldLogProcedure();
    fb::Statement& st = *CurrentStatement;
    // Prepared once for all the entry's rows.
    st.Prepare(held ? "EXECUTE PROCEDURE WRITE_LOG_HELD(?,?,?,?,?)" : "EXECUTE PROCEDURE WRITE_LOG(?,?,?,?)");
    for (const std::string& row : LogRows(ValidUTF8(Message))) {
        st.Set(1, ClientIP);
        st.Set(2, static_cast<int64_t>(GameId));
        st.Set(3, static_cast<int64_t>(LogTypeID));
        st.Set(4, row);
        if (held) st.Set(5, heldMs);
        st.Execute();
    }
    return 0;
}
