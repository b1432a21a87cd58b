/*
 * Keeps text values that several handles can share and watch. A Parameter is one handle on a
 * ParameterData payload; its setters change the payload under the value lock, release it, and pass
 * a mask of changed fields to Changed, which gathers it while a batch is open or else notifies the
 * listeners. Each handle also collects the masks of its own changes. Limits parsed from text
 * decide which values SetValue accepts. Where locks nest, the handle lock is taken before those of
 * the payload, and listeners are called with neither held.
 */
#include "velk-sdl2/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only: INTEGER; digits with one inner '.' or ',': FLOAT; else STRING.
ParameterLimits::LimitType ClassifyNumber(const std::string& text) {
    if (text.empty()) return ParameterLimits::STRING;
    int separators = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) continue;
        // A separator may stand last but not first, so "5." is FLOAT while ".5", "1.2.3" and "-5"
        // are STRING.
        if ((c == '.' || c == ',') && i > 0 && ++separators == 1) continue;
        return ParameterLimits::STRING;
    }
    return separators ? ParameterLimits::FLOAT : ParameterLimits::INTEGER;
}

// Plain digits as int64; false when they do not fit.
bool ReadInt64(const std::string& digits, int64_t& out) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Both tests are needed: the error code reports overflow, and the end pointer shows that no
    // character was left unread.
    return ec == std::errc() && end == digits.data() + digits.size();
}

// The leading number in the "C" locale (',' ends it); 0 when there is none.
double ReadDouble(const std::string& text) {
    double out = 0;
    // from_chars leaves out untouched on failure, so unreadable or out-of-range text gives the
    // initial 0. "3,7" reads as 3.
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string FixedSix(double value) {
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters, so the buffer holds every finite value.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

int Sign(double a, double b) { return (a > b) - (a < b); }

// One piece: a comparator and its operand. Throws the error text.
ParameterLimits::Limit ParsePiece(const std::string& piece) {
    ParameterLimits::Limit limit;
    std::size_t operandAt = 1;
    if (piece.empty()) throw std::invalid_argument("Unsupported comparator - " + piece);
    switch (piece[0]) {
        case '=': limit.CompareType = ParameterLimits::EQUAL; break;
        case '<': limit.CompareType = ParameterLimits::MAX; break;
        case '>': limit.CompareType = ParameterLimits::MIN; break;
        default: throw std::invalid_argument("Unsupported comparator - " + piece);
    }
    // For "<=5" the MAX and EQUAL bits are combined and the operand starts at index 2. A second
    // '=' after '=' is not skipped: "==5" has the operand "=5", which is refused below as
    // unsupported.
    if (piece[0] != '=' && piece.size() > 1 && piece[1] == '=') {
        limit.CompareType = static_cast<ParameterLimits::Compare>(limit.CompareType | ParameterLimits::EQUAL);
        operandAt = 2;
    }
    const std::string operand = piece.substr(operandAt);
    if (operand.empty()) throw std::invalid_argument("Argument after comparator cannot be empty");
    if (operand[0] == '"') {
        // The size test catches a lone quote, which would otherwise count as both the opening and
        // the closing one.
        if (operand.size() < 2 || operand.back() != '"') throw std::invalid_argument("Missing closing quotes");
        if (limit.CompareType != ParameterLimits::EQUAL)
            throw std::invalid_argument("Inappropriate comparator for string type - " + operand);
        limit.Type = ParameterLimits::STRING;
        limit.Value = operand.substr(1, operand.size() - 2);
        return limit;
    }
    limit.Type = ClassifyNumber(operand);
    // Text must be quoted to be an operand. ClassifyNumber knows no sign, so "-5" is refused here
    // as well.
    if (limit.Type == ParameterLimits::STRING) throw std::invalid_argument("Unsupported limit type - " + operand);
    limit.Value = operand;
    return limit;
}

}  // namespace

// ---------------------------------------------------------------- limits

const ParameterLimits NoLimit;

ParameterLimits::ParameterLimits(const std::string& limits) : mOriginalString(limits) {
    if (limits.empty()) return;
    std::size_t equalsPieces = 0;
    std::size_t pos = 0;
    while (pos < limits.size()) {
        const std::size_t bar = limits.find('|', pos);
        const std::string piece = limits.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        // A bar at the very end adds no piece, but two bars in a row give an empty one, which
        // ParsePiece rejects.
        pos = bar == std::string::npos ? limits.size() : bar + 1;
        if (!piece.empty() && piece[0] == '=') ++equalsPieces;
        // A piece that cannot be parsed is reported and left out, while parsing goes on with the
        // next one.
        try {
            mLimits.push_back(ParsePiece(piece));
        } catch (const std::invalid_argument& e) {
            std::printf("Error parsing limit <%s>! Details: %s\n", limits.c_str(), e.what());
        }
    }
    // "=1|=2" gives 2 of 2, a plain list of allowed values; ">=1|<=5" gives 0 of 2. Check picks
    // its starting result by this flag.
    mOnlyEquals = equalsPieces == mLimits.size();
}

std::string ParameterLimits::Check(const std::string& value) const {
    const LimitType valueType = ClassifyNumber(value);
    int64_t valueInt = 0;
    // A digit string too long for int64 is compared by its double.
    const bool valueIntOK = valueType == INTEGER && ReadInt64(value, valueInt);
    const double valueDouble = valueIntOK ? static_cast<double>(valueInt) : ReadDouble(value);

    // The limits are folded from left to right: a plain '=' is joined by OR, anything else by AND.
    // A pure list of equals must therefore start at false, and a range at true. With ">=5|<=10|=0"
    // the value 0 goes true, false, false, true and is accepted, so the order of the pieces
    // matters.
    bool result = !mOnlyEquals;
    const std::string* equalOperand = nullptr;
    bool haveLower = false, haveUpper = false;
    double lower = 0, upper = 0;

    for (const Limit& limit : mLimits) {
        bool own = false;
        const bool numericLimit = limit.Type != STRING;
        int64_t operandInt = 0;
        // Numeric limits do not apply to text; an operand too long for int64
        // fails and is not remembered as a replacement.
        const bool applies = !(numericLimit && valueType == STRING) &&
                             !(limit.Type == INTEGER && !ReadInt64(limit.Value, operandInt));
        if (applies) {
            const double operandDouble = limit.Type == INTEGER ? static_cast<double>(operandInt) : ReadDouble(limit.Value);
            // Two integers are compared as int64, because doubles lose exactness above 2^53:
            // 9007199254740993 and 9007199254740992 would come out equal.
            const int order = (limit.Type == INTEGER && valueIntOK) ? (valueInt > operandInt) - (valueInt < operandInt)
                                                                    : Sign(valueDouble, operandDouble);
            if (limit.CompareType & EQUAL) {
                // The first operand that permits equality is kept as the replacement and takes
                // precedence over the bounds: ">=5" turns 3 into "5", in the spelling of the
                // limit.
                if (!equalOperand) equalOperand = &limit.Value;
                own = limit.Type == STRING ? value == limit.Value : order == 0;
            }
            if (limit.CompareType & MIN) {
                lower = operandDouble;
                haveLower = true;
                own = numericLimit && (own || order > 0);
            }
            if (limit.CompareType & MAX) {
                upper = operandDouble;
                haveUpper = true;
                own = numericLimit && (own || order < 0);
            }
        }
        // A limit that does not apply leaves own false: it adds nothing to an OR but makes an AND
        // fail.
        result = limit.CompareType == EQUAL ? (result || own) : (result && own);
    }

    if (result) return value;
    if (equalOperand) return *equalOperand;
    if (valueType != STRING) {
        // Reached when no limit permits equality: ">5" answers 3 with "5.000000". If several lower
        // or upper bounds were given, the last one of each kind counts.
        if (haveLower && valueDouble <= lower) return FixedSix(lower);
        if (haveUpper && valueDouble >= upper) return FixedSix(upper);
    }
    // A value for which there is no replacement comes back unchanged, which callers comparing the
    // answer with their input take as accepted.
    return value;
}

// ---------------------------------------------------------------- payload

std::atomic<int> ParameterData::mNumInstances{0};

ParameterData::ParameterData() { ++mNumInstances; }

ParameterData::~ParameterData() { --mNumInstances; }

void ParameterData::AddListener(ParamChangeListener* listener) {
    ScopedLock lock(mListeners);
    // The slot is shared so that a running Notify can go on using it after removal from the list.
    // Duplicates are not looked for here, and each one would get its own call.
    mListeners->push_back(std::make_shared<ListenerSlot>(listener));
}

void ParameterData::RemoveListener(ParamChangeListener* listener, bool waitForRunningCalls) {
    std::shared_ptr<ListenerSlot> slot;
    {
        ScopedLock lock(mListeners);
        auto& slots = *mListeners.operator->();
        auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s->Target == listener; });
        if (it == slots.end()) return;
        slot = *it;
        slots.erase(it);
    }
    // The list lock is already released, since a listener still running may need it to add or
    // remove a listener. Clearing Alive under the slot's mutex stops a Notify that copied the list
    // earlier but has not yet entered this slot.
    std::unique_lock<std::mutex> lock(slot->Mutex);
    slot->Alive = false;
    if (!waitForRunningCalls) return;
    const auto self = std::this_thread::get_id();
    // The caller's own thread is left out of the wait, so a listener can remove itself from inside
    // its callback without waiting for itself to return.
    slot->Idle.wait(lock, [&] {
        return std::all_of(slot->Callers.begin(), slot->Callers.end(), [&](auto id) { return id == self; });
    });
}

int ParameterData::FindListener(ParamChangeListener* listener) const {
    ScopedLock lock(mListeners);
    const auto& slots = *mListeners.operator->();
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->Target == listener) return static_cast<int>(i);
    return -1;
}

void ParameterData::Changed(int mask) {
    if (mask == 0) return;
    {
        std::lock_guard<std::mutex> lock(mValueLock);
        // During a batch the bits are only merged, so VALUE followed by CAPTION becomes one later
        // call with both. The lock must be free before Notify because listeners may read the
        // payload, and this mutex is not recursive.
        if (mBatchDepth > 0) {
            mAccumulatedChanges |= mask;
            return;
        }
    }
    Notify(mask);
}

void ParameterData::Notify(int mask) {
    // Working on a copy lets listeners be added or removed during the calls; one added now first
    // hears of the next change.
    const auto snapshot = mListeners.getCopy();
    const auto self = std::this_thread::get_id();
    for (const auto& slot : snapshot) {
        {
            std::lock_guard<std::mutex> lock(slot->Mutex);
            // Testing Alive and registering the thread happen under one lock, so RemoveListener
            // either sees this caller and can wait for it, or has already cleared Alive and the
            // call is skipped.
            if (!slot->Alive) continue;
            slot->Callers.push_back(self);
        }
        // Leaves the slot also when the listener throws.
        struct Leave {
            ListenerSlot& s;
            std::thread::id id;
            ~Leave() {
                std::lock_guard<std::mutex> lock(s.Mutex);
                // Erases a single entry, because a listener that changes the payload again can put
                // the same thread in Callers more than once.
                s.Callers.erase(std::find(s.Callers.begin(), s.Callers.end(), id));
                s.Idle.notify_all();
            }
        } leave{*slot, self};
        slot->Target->OnValueChanged(mask);
    }
}

void ParameterData::BeginEdit() {
    std::lock_guard<std::mutex> lock(mValueLock);
    // Batches nest, also across handles sharing the payload; only the outermost begin clears the
    // gathered mask.
    if (mBatchDepth++ == 0) mAccumulatedChanges = 0;
}

int ParameterData::EndEdit() {
    int mask = 0;
    {
        std::lock_guard<std::mutex> lock(mValueLock);
        // An unmatched end is ignored and an inner one only lowers the depth; both return 0. The
        // outermost end sends everything gathered as a single notification.
        if (mBatchDepth == 0 || --mBatchDepth > 0) return 0;
        mask = mAccumulatedChanges;
        mAccumulatedChanges = -1;
    }
    if (mask) Notify(mask);
    return mask;
}

int ParameterData::Compare(const ParameterData& other) const {
    if (&other == this) return ParamChangeListener::NONE;
    // scoped_lock takes both mutexes without deadlock even if another thread compares the same
    // pair the other way round. Comparing a payload with itself has to return earlier, as it would
    // lock one mutex twice.
    std::scoped_lock lock(mValueLock, other.mValueLock);
    int mask = ParamChangeListener::NONE;
    if (value != other.value) mask |= ParamChangeListener::VALUE;
    if (caption != other.caption) mask |= ParamChangeListener::CAPTION;
    if (description != other.description) mask |= ParamChangeListener::DESCRIPTION;
    if (restrictions != other.restrictions) mask |= ParamChangeListener::RESTRICTION;
    return mask;
}

ParameterLimits ParameterData::Limits() const {
    std::lock_guard<std::mutex> lock(mValueLock);
    return mLimits;
}

void ParameterData::SetLimits(const ParameterLimits& limits) {
    std::lock_guard<std::mutex> lock(mValueLock);
    // Changing the limits notifies nobody and does not check the present value again.
    mLimits = limits;
}

void ParameterData::SetLimits(const std::string& limits) {
    try {
        SetLimits(ParameterLimits(limits));
    } catch (const std::exception& e) {
        std::printf("Error creating limits from string <%s>: %s\n", limits.c_str(), e.what());
    }
}

// ---------------------------------------------------------------- handle

const std::string Parameter::EmptyStr;
const std::string Parameter::GlobalParameterDomain = "GLOBAL";

Parameter::Parameter() = default;

Parameter::Parameter(const std::string& rawDomain) : mDomain(rawDomain) {}

// A handle made this way gets no payload through assignment, SetValue or SetData, each of which
// returns early on mNeverValued.
Parameter::Parameter(const std::string& rawDomain, NeverValued) : mNeverValued(true), mDomain(rawDomain) {}

// Registration waits until the other handle's lock is released. The copy shares the payload but
// takes over neither an open edit nor the collected changes.
Parameter::Parameter(const Parameter& other) : Parameter(other, ListenLater{}) { StartListening(); }

Parameter::Parameter(const Parameter& other, ListenLater) : ParamChangeListener(other) {
    std::lock_guard<std::mutex> lock(other.mHandleLock);
    mDomain = other.mDomain;
    pData = other.pData;
}

void Parameter::StartListening() {
    std::lock_guard<std::mutex> lock(mHandleLock);
    // A second slot for the same handle would double its notifications, and RemoveListener would
    // take away only one of them.
    if (pData && pData->FindListener(this) < 0) pData->AddListener(this);
}

Parameter& Parameter::operator=(const Parameter& other) {
    if (&other == this || mNeverValued) return *this;
    std::shared_ptr<ParameterData> data;
    std::string domain;
    {
        // The two handle locks are held one after the other, not together, so assigning a to b and
        // b to a in two threads cannot deadlock.
        std::lock_guard<std::mutex> lock(other.mHandleLock);
        data = other.pData;
        domain = other.mDomain;
    }
    {
        std::lock_guard<std::mutex> lock(mHandleLock);
        mDomain = domain;
    }
    SetData(data);
    return *this;
}

Parameter::~Parameter() { DetachFromPayload(); }

void Parameter::DetachFromPayload() {
    std::shared_ptr<ParameterData> old;
    int depth = 0;
    {
        std::lock_guard<std::mutex> lock(mHandleLock);
        old = std::move(pData);
        pData.reset();
        depth = mIsInEdit;
        mIsInEdit = 0;
    }
    if (!old) return;
    // Waits for callbacks running on other threads, which still use this handle, and comes before
    // EndEdit so that the closing notification does not reach a handle being destroyed. One
    // EndEdit is enough whatever the depth, because a handle opens only one batch on its payload.
    old->RemoveListener(this, true);
    // A batch this handle left open would swallow every later notification.
    if (depth > 0) old->EndEdit();
}

std::shared_ptr<ParameterData> Parameter::Data() const {
    std::lock_guard<std::mutex> lock(mHandleLock);
    // The returned copy keeps the payload alive after the lock is released, even if another thread
    // gives this handle a different one.
    return pData;
}

void Parameter::AddChanges(int mask) {
    std::lock_guard<std::mutex> lock(mHandleLock);
    mChangesRelativeToDB |= mask;
}

bool Parameter::IsNull() const { return !Data(); }

void Parameter::SetValue(const std::string& text) {
    // The first text creates the payload and is not checked against limits. Setting oldValue as
    // well makes the handle start out unmodified.
    if (IsNull()) {
        if (mNeverValued) return;
        auto fresh = std::make_shared<ParameterData>();
        fresh->value = text;
        fresh->oldValue = text;
        SetData(fresh);
        return;
    }
    const auto data = Data();
    if (!data) return;
    int mask = NONE;
    {
        std::lock_guard<std::mutex> lock(data->mValueLock);
        // Check returns its input when it accepts it, so any other answer means refusal. The value
        // then stays as it was and the mask remains NONE, for which Changed does nothing.
        if (data->value != text && (!data->mLimits.HasAnyLimits() || data->mLimits.Check(text) == text)) {
            data->value = text;
            mask = VALUE;
        }
    }
    data->Changed(mask);
    AddChanges(mask);
}

int Parameter::SetData(const std::shared_ptr<ParameterData>& data) {
    if (mNeverValued) return NONE;
    std::shared_ptr<ParameterData> old;
    int depth = 0;
    {
        std::lock_guard<std::mutex> lock(mHandleLock);
        // Returning early for the same payload also prevents a second registration of this handle.
        if (pData == data) return NONE;
        old = pData;
        pData = data;
        depth = mIsInEdit;
        // An open edit moves along with the handle: the new payload's batch is opened together
        // with the swap, and the old one's is closed below, once this handle no longer listens
        // there.
        if (depth > 0 && data) data->BeginEdit();
    }
    if (old) {
        old->RemoveListener(this);
        if (depth > 0) old->EndEdit();
    }
    // Between two payloads only the fields that differ are reported; gaining or losing a payload
    // counts as ALL.
    const int mask = (old && data) ? old->Compare(*data) : ALL;
    if (data) {
        // Registering before Changed lets this handle hear of the swap too, along with the other
        // listeners of the new payload.
        data->AddListener(this);
        data->Changed(mask);
    }
    AddChanges(mask);
    return mask;
}

int Parameter::StealFrom(const Parameter& other) { return &other == this ? NONE : SetData(other.Data()); }

int Parameter::CopyFrom(const Parameter& other) {
    if (&other == this) return NONE;
    std::string value, caption, description;
    int64_t restrictions = 0;
    ParameterLimits limits;
    if (const auto source = other.Data()) {
        // Everything is copied out before writing starts, since both handles may share one payload
        // and the setters lock the same mutex. A source without a payload supplies empty values.
        std::lock_guard<std::mutex> lock(source->mValueLock);
        value = source->value;
        caption = source->caption;
        description = source->description;
        restrictions = source->restrictions;
        limits = source->mLimits;
    }
    // The edit turns the setters' changes into one notification. If this handle has no payload
    // yet, only its own depth rises here, and SetData opens the batch when SetValue creates the
    // payload.
    BeginEdit();
    // Has to come before the other setters, which do nothing on a handle without a payload.
    SetValue(value);
    SetDescription(description);
    SetCaption(caption);
    SetRestrictions(restrictions);
    if (const auto data = Data()) data->SetLimits(limits);
    return EndEdit();
}

void Parameter::Instantiate() { SetData(std::make_shared<ParameterData>()); }

// Only this handle lets go; other handles on the payload keep it.
void Parameter::Clear() { SetData(nullptr); }

// Copies one field, chosen by member pointer, under the value lock; none is the answer without a
// payload.
template <typename T>
T Parameter::Read(T ParameterData::*field, const T& none) const {
    const auto data = Data();
    if (!data) return none;
    std::lock_guard<std::mutex> lock(data->mValueLock);
    return (*data).*field;
}

// Counterpart of Read for the fields without limits. Writing an equal value ends early, so it
// neither notifies nor marks a change.
template <typename T>
void Parameter::Write(T ParameterData::*field, const T& value, int mask) {
    const auto data = Data();
    if (!data) return;
    {
        std::lock_guard<std::mutex> lock(data->mValueLock);
        if ((*data).*field == value) return;
        (*data).*field = value;
    }
    data->Changed(mask);
    AddChanges(mask);
}

std::string Parameter::Value() const { return Read(&ParameterData::value, EmptyStr); }

std::string Parameter::OldValue() const { return Read(&ParameterData::oldValue, EmptyStr); }

std::string Parameter::Caption() const { return Read(&ParameterData::caption, EmptyStr); }

std::string Parameter::Description() const { return Read(&ParameterData::description, EmptyStr); }

int64_t Parameter::Restrictions() const { return Read(&ParameterData::restrictions, int64_t{0}); }

ParameterLimits Parameter::Limits() const {
    const auto d = Data();
    return d ? d->Limits() : NoLimit;
}

std::string Parameter::GetRawDomain() const {
    std::lock_guard<std::mutex> lock(mHandleLock);
    return mDomain;
}

void Parameter::SetCaption(const std::string& caption) { Write(&ParameterData::caption, caption, CAPTION); }

void Parameter::SetDescription(const std::string& description) {
    Write(&ParameterData::description, description, DESCRIPTION);
}

void Parameter::SetRestrictions(int64_t restrictions) { Write(&ParameterData::restrictions, restrictions, RESTRICTION); }

void Parameter::SetLimits(const std::string& limits) {
    if (const auto d = Data()) d->SetLimits(limits);
}

bool Parameter::IsValueOK(const std::string& text) const {
    const auto d = Data();
    // Without a payload any text passes, in line with SetValue, which takes the first text
    // unchecked.
    if (!d) return true;
    std::lock_guard<std::mutex> lock(d->mValueLock);
    return !d->mLimits.HasAnyLimits() || d->mLimits.Check(text) == text;
}

void Parameter::BeginEdit() {
    std::lock_guard<std::mutex> lock(mHandleLock);
    // Nested edits are counted in the handle, and only the outermost opens a batch on the payload.
    // The depth rises even without a payload, so that SetData can open the batch later.
    if (mIsInEdit == 0 && pData) pData->BeginEdit();
    ++mIsInEdit;
}

int Parameter::EndEdit() {
    std::shared_ptr<ParameterData> data;
    {
        std::lock_guard<std::mutex> lock(mHandleLock);
        if (mIsInEdit == 0 || --mIsInEdit > 0) return NONE;
        data = pData;
    }
    if (!data) return NONE;
    // Gives 0 while another handle still has a batch open on the payload. Otherwise the mask can
    // include changes made through other handles during the batch.
    const int mask = data->EndEdit();
    AddChanges(mask);
    return mask;
}

int Parameter::Changes() const {
    std::lock_guard<std::mutex> lock(mHandleLock);
    return mChangesRelativeToDB;
}

void Parameter::UpdateOldValue() {
    if (const auto d = Data()) {
        int mask = NONE;
        {
            std::lock_guard<std::mutex> lock(d->mValueLock);
            if (d->oldValue != d->value) {
                d->oldValue = d->value;
                mask = OLD_VALUE;
            }
        }
        // Listeners learn of the new baseline through OLD_VALUE, but that bit is not added to this
        // handle's own changes, which are cleared next.
        d->Changed(mask);
    }
    std::lock_guard<std::mutex> lock(mHandleLock);
    mChangesRelativeToDB = NONE;
}

void Parameter::Reset() {
    SetValue(OldValue());
    std::lock_guard<std::mutex> lock(mHandleLock);
    // Has to follow SetValue, which adds VALUE to the mask when the text changes.
    mChangesRelativeToDB = NONE;
}

bool Parameter::Modified() const {
    if (IsNull()) return false;
    const auto d = Data();
    if (!d) return false;
    std::lock_guard<std::mutex> lock(d->mValueLock);
    return d->oldValue != d->value;
}

ParameterDomain Parameter::Domain(const std::string& clientID) const { return DomainOf(GetRawDomain(), clientID); }

ParameterDomain Parameter::DomainOf(const std::string& rawDomain, const std::string& clientID) {
    // The order of the tests decides. With the client "a_1", the domain "a_1" is PARAM_MINE
    // although it holds an underscore, "" is PARAM_CACHE, "team" is PARAM_GROUP and "b_2" is
    // PARAM_OTHER.
    if (rawDomain == GlobalParameterDomain) return PARAM_GLOBAL;
    if (rawDomain == clientID) return PARAM_MINE;
    if (rawDomain.empty()) return PARAM_CACHE;
    if (rawDomain.find('_') == std::string::npos) return PARAM_GROUP;
    return PARAM_OTHER;
}

// ---------------------------------------------------------------- conversions

namespace {
// Skips leading white space and one '+' (from_chars takes '-' only).
const char* NumberStart(const std::string& text) {
    const char* p = text.c_str();
    while (IsBlank(*p)) ++p;
    // In "+-5" the plus is kept, so from_chars fails on it instead of reading -5.
    if (p[0] == '+' && p[1] != '-') ++p;
    return p;
}
}  // namespace

namespace {
// Reads a T from the start of text: first whether a number in range was read,
// then whether it spans the whole text.
template <typename T>
std::pair<bool, bool> ReadNumber(const std::string& text, T& out) {
    const char* last = text.c_str() + text.size();
    auto [end, ec] = std::from_chars(NumberStart(text), last, out);
    // "12abc" gives true and false: a number was read, but it does not span the text. Trailing
    // blanks count as unread text too.
    return {ec == std::errc(), end == last};
}
}  // namespace

int64_t Parameter::AsInteger(int64_t fallback) const {
    const std::string text = Value();
    if (text.empty()) return fallback;
    int64_t out = 0;
    // The fallback is for empty text only; text without a leading number, or out of range, gives
    // 0. "12.7" gives 12.
    return ReadNumber(text, out).first ? out : 0;
}

double Parameter::AsFloat(double fallback) const {
    const std::string text = Value();
    if (text.empty()) return fallback;
    // Reading as float limits precision and range: "16777217" becomes 16777216, and "1e39" is out
    // of range and gives the fallback. Unlike in AsInteger, unreadable text also gives the
    // fallback.
    float out = 0;
    return ReadNumber(text, out).first ? static_cast<double>(out) : fallback;
}

bool Parameter::IsInteger() const {
    const std::string text = Value();
    int64_t out = 0;
    const auto [read, whole] = ReadNumber(text, out);
    // Empty text counts as an integer, matching AsInteger, which answers it with the fallback.
    return text.empty() || (read && whole);
}

bool Parameter::IsDouble() const {
    const std::string text = Value();
    // Tested as double, so "1e39" passes here although it exceeds the float that AsFloat reads.
    // "1,5" fails, because reading stops at the comma.
    double out = 0;
    const auto [read, whole] = ReadNumber(text, out);
    return text.empty() || (read && whole);
}
