#include "analysis/libsvm.h"

#include "runtime/Exception.h"
#include "runtime/Streamtools.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

namespace {

// libsvm's text reader keeps its line in a static buffer, and both text
// functions switch the process's C locale while they work.
std::mutex gTextLock;
// Trainings that draw from the C library's rand(), when libsvm's calls do
// not reach the streams below.
std::mutex gRandLock;

// The sequence of the C library's rand() after srand(Seed), from the
// published description of its default generator (additive feedback, 31
// words): r0 = Seed (1 for 0); r(i) = 16807 r(i-1) mod (2^31 - 1), the
// residue from 0 up, for i = 1..30, r0 taken as a signed 32-bit number;
// r(i) = r(i-31) for i = 31..33; then r(i) = r(i-3) + r(i-31) mod 2^32. The
// first 310 sums are discarded; a draw is a sum shifted right by one bit.
// The last 31 words are kept in a ring.
class TCRandom {
public:
    constexpr explicit TCRandom(uint32_t Seed)
    {
        fR[0] = Seed == 0 ? 1 : Seed;
        int64_t r = static_cast<int32_t>(fR[0]);
        for (int i = 1; i < kWords; ++i) {
            r = 16807 * r % 2147483647;
            if (r < 0)
                r += 2147483647;
            fR[i] = static_cast<uint32_t>(r);
        }
        fAt = 3; // r31..r33 are r0..r2, already in place
        for (int i = 0; i < 310; ++i)
            Next();
    }
    constexpr int Next()
    {
        const int back3 = fAt >= 3 ? fAt - 3 : fAt + kWords - 3;
        const uint32_t r = fR[fAt] += fR[back3];
        fAt = fAt + 1 == kWords ? 0 : fAt + 1;
        return static_cast<int>(r >> 1);
    }

private:
    static constexpr int kWords = 31;
    uint32_t fR[kWords] = {};
    int fAt = 0;
};

// Built by the compiler: no thread pays for its set-up.
constinit thread_local TCRandom tRandom{1};

void Quiet(const char*) {}

void SilenceLibsvm()
{
    static std::once_flag once;
    std::call_once(once, [] { svm_set_print_string_function(&Quiet); });
}

constexpr qint64 kNodeBytes = 12;

[[noreturn]] void BadRecord() { throw Exception("Bad SVM record"); }

template <class T> T* AllocBlock(int64_t count)
{
    // libsvm frees with free(): the blocks are malloc'ed.
    void* p = std::calloc(static_cast<size_t>(std::max<int64_t>(count, 1)), sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}

template <class T> T* CopyBlock(const std::vector<T>& v)
{
    if (v.empty())
        return nullptr;
    T* p = AllocBlock<T>(static_cast<int64_t>(v.size()));
    std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// Gives the model's parameters weight arrays of its own.
void SetModelParam(svm_model& m, const TSvmParameter& p)
{
    m.param = p.Lib();
    m.param.weight_label = CopyBlock(std::vector<int>(p.weight_label.begin(), p.weight_label.begin() + m.param.nr_weight));
    m.param.weight = CopyBlock(std::vector<double>(p.weight.begin(), p.weight.begin() + m.param.nr_weight));
}

void CheckLeft(QIODevice& s, int64_t count, int64_t size)
{
    if (count < 0 || count > StreamBytesLeft(s) / size)
        RaiseStreamReadError();
}

// An array of exactly Expected values, or none (count 0) when Optional.
template <class T> T* ReadCounted(QIODevice& s, int64_t Expected, bool Optional)
{
    const int32_t n = ReadInt32(s);
    if (n == 0 && (Optional || Expected == 0))
        return nullptr;
    if (n != Expected)
        BadRecord();
    CheckLeft(s, n, sizeof(T));
    T* p = AllocBlock<T>(n);
    ReadStreamBytes(s, p, static_cast<qint64>(n) * static_cast<qint64>(sizeof(T)));
    return p;
}

template <class T> void WriteCounted(QIODevice& s, const T* a, int64_t count)
{
    if (!a || count <= 0) {
        WriteInt32(s, 0);
        return;
    }
    WriteInt32(s, static_cast<int32_t>(count));
    WriteStreamBytes(s, a, count * static_cast<qint64>(sizeof(T)));
}

int64_t Pairs(int64_t k) { return k * (k - 1) / 2; }

// Nodes as 12-byte records.
QByteArray PackNodes(const svm_node* const* vectors, int count, int64_t total)
{
    QByteArray bytes(static_cast<qsizetype>(total * kNodeBytes), '\0');
    char* out = bytes.data();
    for (int i = 0; i < count; ++i) {
        const svm_node* v = vectors[i];
        for (;; ++v) {
            const int32_t index = v->index;
            const double value = index == -1 ? 0.0 : v->value;
            std::memcpy(out, &index, 4);
            std::memcpy(out + 4, &value, 8);
            out += kNodeBytes;
            if (index == -1)
                break;
        }
    }
    return bytes;
}

// Reads Count nodes of Size bytes (12, or 16 with 4 unused bytes).
void ReadNodes(QIODevice& s, svm_node* nodes, int64_t count, int size)
{
    CheckLeft(s, count, size);
    QByteArray bytes(static_cast<qsizetype>(count * size), '\0');
    ReadStreamBytes(s, bytes.data(), bytes.size());
    const char* in = bytes.constData();
    for (int64_t i = 0; i < count; ++i, in += size) {
        std::memcpy(&nodes[i].index, in, 4);
        std::memcpy(&nodes[i].value, in + size - 8, 8);
        if (nodes[i].index == -1)
            nodes[i].value = 0.0;
    }
}

struct TOldParam {
    TSvmParameter p;
    int32_t nr_weight = 0;
};

// The 88-byte packed record or, Aligned, the 96-byte one.
TOldParam ParseOldParam(const char* b, bool Aligned)
{
    TOldParam r;
    const auto i32 = [&](int at) {
        int32_t v;
        std::memcpy(&v, b + at, 4);
        return v;
    };
    const auto f64 = [&](int at) {
        double v;
        std::memcpy(&v, b + at, 8);
        return v;
    };
    const int pad = Aligned ? 4 : 0;
    r.p.svm_type = i32(0);
    r.p.kernel_type = i32(4);
    r.p.degree = i32(8);
    int at = 12 + pad;
    r.p.gamma = f64(at);
    r.p.coef0 = f64(at + 8);
    r.p.cache_size = f64(at + 16);
    r.p.eps = f64(at + 24);
    r.p.C = f64(at + 32);
    r.nr_weight = i32(at + 40);
    at += 40 + 4 + 8 + pad; // the two pointers
    r.p.nu = f64(at);
    r.p.p = f64(at + 8);
    r.p.shrinking = i32(at + 16);
    r.p.probability = i32(at + 20);
    return r;
}

bool PlausibleOldParam(const TOldParam& r) { return r.nr_weight == 0 && (r.p.probability == 0 || r.p.probability == 1); }

// ---- libsvm's text model files -----------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtok over a line: the token after pos, skipping leading delimiters;
// pos moves past the delimiter that ends it.
bool NextToken(const QByteArray& s, qsizetype& pos, const char* delims, QByteArray* token = nullptr)
{
    const auto isDelim = [&](char c) { return std::strchr(delims, c) != nullptr; };
    while (pos < s.size() && isDelim(s[pos]))
        ++pos;
    if (pos >= s.size())
        return false;
    const qsizetype begin = pos;
    while (pos < s.size() && !isDelim(s[pos]))
        ++pos;
    if (token)
        *token = s.mid(begin, pos - begin);
    if (pos < s.size())
        ++pos;
    return true;
}

template <class T> bool ParseNumber(const QByteArray& t, T& v)
{
    const char* first = t.constData();
    const char* last = first + t.size();
    const auto r = std::from_chars(first, last, v);
    return r.ec == std::errc() && r.ptr == last;
}

// Checks the text of a model file for what libsvm 3.24's reader does not:
// arrays before their size, repeated keys, fewer support vector lines or
// coefficients than announced, more nodes on a line than its first pass
// counted. Empty when svm_load_model may read it; seen: the header's keys.
QString ModelTextDefect(const QByteArray& text, std::set<QByteArray>& seen)
{
    const QString bad = QStringLiteral("The SVM model file is damaged");
    if (text.contains('\0'))
        return bad;
    qsizetype pos = 0;
    const auto token = [&](QByteArray& t) {
        while (pos < text.size() && IsSpace(text[pos]))
            ++pos;
        const qsizetype begin = pos;
        while (pos < text.size() && !IsSpace(text[pos]))
            ++pos;
        t = text.mid(begin, pos - begin);
        return !t.isEmpty() && t.size() <= 80;
    };
    seen.clear();
    int32_t k = -1, l = -1;
    QByteArray key, value;
    for (;;) {
        if (!token(key) || !seen.insert(key).second)
            return bad;
        if (key == "SV")
            break;
        if (key == "prob_density_marks")
            return QStringLiteral("One-class SVM models with probabilities need libsvm 3.30 or later");
        if (key == "svm_type" || key == "kernel_type") {
            if (!token(value))
                return bad;
        } else if (key == "degree" || key == "nr_class" || key == "total_sv") {
            int32_t n;
            if (!token(value) || !ParseNumber(value, n))
                return bad;
            if (key == "nr_class")
                k = n;
            else if (key == "total_sv")
                l = n;
        } else if (key == "gamma" || key == "coef0") {
            double d;
            if (!token(value) || !ParseNumber(value, d))
                return bad;
        } else if (key == "rho" || key == "probA" || key == "probB" || key == "label" || key == "nr_sv") {
            if (k < 1 || seen.count("nr_class") == 0)
                return bad;
            const bool perPair = key == "rho" || key == "probA" || key == "probB";
            const int64_t n = perPair ? Pairs(k) : k;
            for (int64_t i = 0; i < n; ++i) {
                double d;
                int32_t v;
                if (!token(value) || !(perPair ? ParseNumber(value, d) : ParseNumber(value, v)))
                    return bad;
            }
        } else {
            return bad;
        }
    }
    // The reader skips the rest of the "SV" line.
    const qsizetype eol = text.indexOf('\n', pos);
    pos = eol < 0 ? text.size() : eol + 1;
    for (const char* needed : {"svm_type", "kernel_type", "nr_class", "total_sv", "rho"})
        if (seen.count(needed) == 0)
            return bad;
    if (k < 2 || l < 1)
        return bad;

    // Its first pass counts the ':'-separated pieces after the first of every
    // line to the end and sizes the nodes by that; the second parses l lines.
    int64_t counted = 0, parsed = 0;
    int lines = 0;
    while (pos < text.size()) {
        const qsizetype end = text.indexOf('\n', pos);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        const QByteArray s = text.mid(pos, next - pos);
        pos = next;
        qsizetype at = 0;
        NextToken(s, at, ":");
        while (NextToken(s, at, ":"))
            ++counted;
        if (lines++ >= l)
            continue;
        at = 0;
        for (int c = 0; c < k - 1; ++c)
            if (!NextToken(s, at, " \t"))
                return bad;
        while (NextToken(s, at, ":") && NextToken(s, at, " \t"))
            ++parsed;
    }
    // Fewer lines than support vectors: the reader would parse stale text.
    if (lines < l || parsed > counted)
        return bad;
    return {};
}

} // namespace

QString LibsvmProblem()
{
    if (libsvm_version < 317)
        return QStringLiteral("libsvm 3.17 or later is needed (this is %1)").arg(libsvm_version);
    return {};
}

// ---- random numbers ----------------------------------------------------

// Exported even where the build hides symbols: libsvm must find them.
extern "C" __attribute__((visibility("default"))) int rand() noexcept { return tRandom.Next(); }
extern "C" __attribute__((visibility("default"))) void srand(unsigned Seed) noexcept { tRandom = TCRandom(Seed); }

namespace {

using TSrand = void (*)(unsigned);

TSrand CLibrarySrand()
{
    static const TSrand f = reinterpret_cast<TSrand>(dlsym(RTLD_NEXT, "srand"));
    return f ? f : &srand;
}

} // namespace

bool LibsvmDrawsPerThread()
{
    // libsvm's calls reach the first definition in the process's global
    // scope, which the executable heads.
    static const bool own = dlsym(RTLD_DEFAULT, "rand") == reinterpret_cast<void*>(&rand) &&
                            dlsym(RTLD_DEFAULT, "srand") == reinterpret_cast<void*>(&srand);
    return own;
}

// ---- parameters --------------------------------------------------------

svm_parameter TSvmParameter::Lib() const
{
    svm_parameter p{};
    p.svm_type = svm_type;
    p.kernel_type = kernel_type;
    p.degree = degree;
    p.gamma = gamma;
    p.coef0 = coef0;
    p.cache_size = cache_size;
    p.eps = eps;
    p.C = C;
    p.nr_weight = static_cast<int>(std::min(weight_label.size(), weight.size()));
    p.weight_label = p.nr_weight > 0 ? const_cast<int*>(weight_label.data()) : nullptr;
    p.weight = p.nr_weight > 0 ? const_cast<double*>(weight.data()) : nullptr;
    p.nu = nu;
    p.p = this->p;
    p.shrinking = shrinking;
    p.probability = probability;
    return p;
}

TSvmParameter TSvmParameter::FromLib(const svm_parameter& s)
{
    TSvmParameter p;
    p.svm_type = s.svm_type;
    p.kernel_type = s.kernel_type;
    p.degree = s.degree;
    p.gamma = s.gamma;
    p.coef0 = s.coef0;
    p.cache_size = s.cache_size;
    p.eps = s.eps;
    p.C = s.C;
    if (s.nr_weight > 0 && s.weight_label && s.weight) {
        p.weight_label.assign(s.weight_label, s.weight_label + s.nr_weight);
        p.weight.assign(s.weight, s.weight + s.nr_weight);
    }
    p.nu = s.nu;
    p.p = s.p;
    p.shrinking = s.shrinking;
    p.probability = s.probability;
    return p;
}

TSvmParameter TSvmParameter::Defaults()
{
    TSvmParameter p;
    p.svm_type = C_SVC;
    p.kernel_type = RBF;
    p.degree = 3;
    p.gamma = 0;
    p.coef0 = 0;
    p.cache_size = 100;
    p.eps = 1e-3;
    p.C = 1;
    p.nu = 0.5;
    p.p = 0.1;
    p.shrinking = 1;
    p.probability = 0;
    return p;
}

void TSvmParameter::SaveToStream(QIODevice& s) const
{
    const int32_t n = static_cast<int32_t>(std::min(weight_label.size(), weight.size()));
    WriteInt32(s, svm_type);
    WriteInt32(s, kernel_type);
    WriteInt32(s, degree);
    WriteDouble(s, gamma);
    WriteDouble(s, coef0);
    WriteDouble(s, cache_size);
    WriteDouble(s, eps);
    WriteDouble(s, C);
    WriteInt32(s, n);
    WriteDouble(s, nu);
    WriteDouble(s, p);
    WriteInt32(s, shrinking);
    WriteInt32(s, probability);
    if (n > 0) {
        WriteStreamBytes(s, weight_label.data(), qint64{n} * 4);
        WriteStreamBytes(s, weight.data(), qint64{n} * 8);
    }
}

int TSvmParameter::LoadFromStream(QIODevice& s, int Version)
{
    int32_t nr_weight = 0;
    int result = 0;
    if (Version > 4) {
        TSvmParameter r;
        r.svm_type = ReadInt32(s);
        r.kernel_type = ReadInt32(s);
        r.degree = ReadInt32(s);
        r.gamma = ReadDouble(s);
        r.coef0 = ReadDouble(s);
        r.cache_size = ReadDouble(s);
        r.eps = ReadDouble(s);
        r.C = ReadDouble(s);
        nr_weight = ReadInt32(s);
        r.nu = ReadDouble(s);
        r.p = ReadDouble(s);
        r.shrinking = ReadInt32(s);
        r.probability = ReadInt32(s);
        *this = std::move(r);
    } else {
        char b[96];
        ReadStreamBytes(s, b, 88);
        TOldParam r = ParseOldParam(b, false);
        if (!PlausibleOldParam(r)) {
            ReadStreamBytes(s, b + 88, 8);
            r = ParseOldParam(b, true);
            result = PlausibleOldParam(r) ? 1 : 2;
        }
        *this = std::move(r.p);
        nr_weight = result == 2 ? 0 : r.nr_weight;
    }
    weight_label.clear();
    weight.clear();
    if (nr_weight > 0) {
        CheckLeft(s, nr_weight, 12);
        weight_label.resize(static_cast<size_t>(nr_weight));
        weight.resize(static_cast<size_t>(nr_weight));
        ReadStreamBytes(s, weight_label.data(), qint64{nr_weight} * 4);
        ReadStreamBytes(s, weight.data(), qint64{nr_weight} * 8);
    }
    return result;
}

// ---- models ------------------------------------------------------------

void TSvmModelDeleter::operator()(svm_model* m) const
{
    if (!m)
        return;
    svm_destroy_param(&m->param);
    svm_free_and_destroy_model(&m);
}

TSvmModelPtr TrainModel(const svm_problem& problem, const TSvmParameter& param, uint32_t Seed)
{
    if (problem.l < 1)
        return nullptr;
    SilenceLibsvm();
    const svm_parameter p = param.Lib();
    std::unique_lock<std::mutex> shared;
    if (LibsvmDrawsPerThread()) {
        std::srand(Seed);
    } else if (p.probability) {
        shared = std::unique_lock<std::mutex>(gRandLock);
        CLibrarySrand()(Seed);
    }
    svm_model* made = svm_train(&problem, &p);
    if (!made)
        return nullptr;
    // The model's parameters point at p's weight arrays, which die here.
    made->param.weight_label = nullptr;
    made->param.weight = nullptr;
    TSvmModelPtr m(made);
    SetModelParam(*m, param);
    return m;
}

QString ModelDefect(const svm_model& m)
{
    const auto defect = [](const char* what) { return QStringLiteral("Bad SVM model: ") + QLatin1String(what); };
    const int type = m.param.svm_type;
    if (type < C_SVC || type > NU_SVR)
        return defect("unknown type");
    if (m.param.kernel_type < LINEAR || m.param.kernel_type > PRECOMPUTED)
        return defect("unknown kernel");
    const int k = m.nr_class;
    if (k < 1 || m.l < 1)
        return defect("no classes or no support vectors");
    const bool classification = type == C_SVC || type == NU_SVC;
    if (!classification && k != 2)
        return defect("class count");
    if (!m.SV || (k > 1 && (!m.sv_coef || !m.rho)))
        return defect("incomplete");
    for (int i = 0; i < k - 1; ++i)
        if (!m.sv_coef[i])
            return defect("incomplete");
    if (classification && (!m.label || !m.nSV))
        return defect("labels missing");
    if (m.nSV) {
        int64_t sum = 0;
        for (int i = 0; i < k; ++i) {
            if (m.nSV[i] < 0)
                return defect("support vector counts");
            sum += m.nSV[i];
        }
        if (sum != m.l)
            return defect("support vector counts");
    }
    if (m.sv_indices)
        for (int i = 0; i < m.l; ++i)
            if (m.sv_indices[i] < 1)
                return defect("support vector indices");
    if (m.param.kernel_type == PRECOMPUTED)
        for (int i = 0; i < m.l; ++i) {
            // libsvm reads the prediction row at the sample number each
            // support vector starts with.
            const svm_node& n = m.SV[i][0];
            if (n.index != 0 || !(n.value >= 1 && n.value <= kMaxPrecomputedSerial) || n.value != std::floor(n.value))
                return defect("precomputed kernel numbers");
        }
    return {};
}

void SaveModelToStream(QIODevice& s, const svm_model& m)
{
    TSvmParameter::FromLib(m.param).SaveToStream(s);
    const int k = m.nr_class, l = m.l;
    WriteInt32(s, k);
    WriteInt32(s, l);
    for (int i = 0; i < k - 1; ++i)
        WriteStreamBytes(s, m.sv_coef[i], qint64{l} * 8);
    int64_t total = 0;
    for (int i = 0; i < l; ++i)
        total += VectorLength(m.SV[i]);
    WriteInt32(s, static_cast<int32_t>(total));
    const QByteArray nodes = PackNodes(m.SV, l, total);
    WriteStreamBytes(s, nodes.constData(), nodes.size());
    WriteCounted(s, m.rho, Pairs(k));
    WriteCounted(s, m.probA, Pairs(k));
    WriteCounted(s, m.probB, Pairs(k));
    WriteCounted(s, m.sv_indices, l);
    WriteCounted(s, m.label, k);
    WriteCounted(s, m.nSV, k);
}

TSvmModelPtr LoadModelFromStream(QIODevice& s, int Version)
{
    try {
        TSvmParameter param;
        const int form = param.LoadFromStream(s, Version);
        if (form == 2)
            BadRecord();
        const int32_t k = ReadInt32(s);
        const int32_t l = ReadInt32(s);
        if (k < 1 || l < 1)
            return nullptr;
        CheckLeft(s, int64_t{k - 1} * l, 8);

        TSvmModelPtr m(AllocBlock<svm_model>(1));
        SetModelParam(*m, param);
        m->nr_class = k;
        m->sv_coef = AllocBlock<double*>(k - 1);
        for (int i = 0; i < k - 1; ++i) {
            m->sv_coef[i] = AllocBlock<double>(l);
            ReadStreamBytes(s, m->sv_coef[i], qint64{l} * 8);
        }

        const int32_t total = ReadInt32(s);
        const int size = form == 1 ? 16 : 12;
        if (total < l)
            return nullptr;
        CheckLeft(s, total, size);
        m->SV = AllocBlock<svm_node*>(l);
        svm_node* block = AllocBlock<svm_node>(total);
        m->SV[0] = block;
        m->l = l;
        m->free_sv = 1; // one block from SV[0], as svm_load_model makes it
        ReadNodes(s, block, total, size);
        int found = 0;
        for (int32_t i = 0; i < total && found < l; ++i)
            if (block[i].index == -1 && ++found < l)
                m->SV[found] = block + i + 1;
        if (found < l)
            return nullptr;

        const int64_t pairs = Pairs(k);
        m->rho = ReadCounted<double>(s, pairs, false);
        m->probA = ReadCounted<double>(s, pairs, true);
        m->probB = ReadCounted<double>(s, pairs, true);
        if (Version >= 5)
            m->sv_indices = ReadCounted<int>(s, l, true);
        m->label = ReadCounted<int>(s, k, true);
        m->nSV = ReadCounted<int>(s, k, true);
        if (!ModelDefect(*m).isEmpty())
            return nullptr;
        return m;
    } catch (const std::exception&) {
        return nullptr;
    }
}

TSvmModelPtr LoadModelText(const QString& FileName, QString& Error)
{
    if (const QString p = LibsvmProblem(); !p.isEmpty()) {
        Error = p;
        return nullptr;
    }
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        Error = QStringLiteral("Cannot open %1").arg(FileName);
        return nullptr;
    }
    std::set<QByteArray> keys;
    Error = ModelTextDefect(f.readAll(), keys);
    f.close();
    if (!Error.isEmpty())
        return nullptr;
    svm_model* loaded = nullptr;
    {
        std::lock_guard<std::mutex> l(gTextLock);
        loaded = svm_load_model(QFile::encodeName(FileName).constData());
    }
    TSvmModelPtr m(loaded);
    if (!m) {
        Error = QStringLiteral("The SVM model file is damaged");
        return nullptr;
    }
    // libsvm sets only the parameters the file names and leaves the others
    // (the training ones, and those the kernel does not use) as malloc gave
    // them: they would vary the model's stream from load to load.
    const auto known = [&](const char* key) { return keys.count(key) > 0; };
    svm_parameter p{};
    p.svm_type = m->param.svm_type;
    p.kernel_type = m->param.kernel_type;
    p.degree = known("degree") ? m->param.degree : 0;
    p.gamma = known("gamma") ? m->param.gamma : 0.0;
    p.coef0 = known("coef0") ? m->param.coef0 : 0.0;
    m->param = p;
    Error = ModelDefect(*m);
    if (!Error.isEmpty())
        return nullptr;
    return m;
}

bool SaveModelText(const QString& FileName, const svm_model& m, QString& Error)
{
    const QFileInfo target(FileName);
    QTemporaryFile tmp(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    if (!tmp.open()) {
        Error = QStringLiteral("Cannot write %1").arg(FileName);
        return false;
    }
    // A temporary file is private; the model file keeps the permissions of
    // the one it replaces, or gets those of a new file.
    tmp.setPermissions(target.exists() ? QFile::permissions(FileName)
                                       : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    tmp.close();
    int written = -1;
    {
        std::lock_guard<std::mutex> l(gTextLock);
        written = svm_save_model(QFile::encodeName(tmp.fileName()).constData(), &m);
    }
    if (written != 0 ||
        std::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(FileName).constData()) != 0) {
        Error = QStringLiteral("Cannot write %1").arg(FileName);
        return false;
    }
    tmp.setAutoRemove(false);
    return true;
}

// ---- problems ----------------------------------------------------------

int VectorLength(const svm_node* v)
{
    int n = 1;
    while (v[n - 1].index != -1)
        ++n;
    return n;
}

std::vector<svm_node> PlainRow(const std::vector<double>& x)
{
    std::vector<svm_node> row;
    row.reserve(x.size() + 1);
    for (size_t j = 0; j < x.size(); ++j)
        if (!std::isnan(x[j]))
            row.push_back({static_cast<int>(j + 1), x[j]});
    row.push_back({-1, 0.0});
    return row;
}

TSvmProblem TSvmProblem::Plain(const std::vector<double>& y, const std::vector<std::vector<double>>& X)
{
    TSvmProblem p;
    const size_t l = y.size();
    size_t total = 0;
    for (size_t i = 0; i < l; ++i)
        total += PlainRow(X[i]).size();
    p.y = y;
    p.fNodes.reserve(total);
    std::vector<size_t> starts(l);
    for (size_t i = 0; i < l; ++i) {
        starts[i] = p.fNodes.size();
        const std::vector<svm_node> row = PlainRow(X[i]);
        p.fNodes.insert(p.fNodes.end(), row.begin(), row.end());
    }
    p.x.resize(l);
    for (size_t i = 0; i < l; ++i)
        p.x[i] = p.fNodes.data() + starts[i];
    return p;
}

TSvmProblem TSvmProblem::Sized(int Samples, int Count)
{
    TSvmProblem p;
    p.y.assign(static_cast<size_t>(Samples), 0.0);
    p.fNodes.assign(static_cast<size_t>(Samples) * static_cast<size_t>(Count), svm_node{-1, 0.0});
    p.x.resize(static_cast<size_t>(Samples));
    for (size_t i = 0; i < p.x.size(); ++i)
        p.x[i] = p.fNodes.data() + i * static_cast<size_t>(Count);
    return p;
}

void TSvmProblem::Clear()
{
    y.clear();
    x.clear();
    fNodes.clear();
}

svm_problem TSvmProblem::Lib() const
{
    svm_problem p{};
    p.l = Count();
    p.y = const_cast<double*>(y.data());
    p.x = const_cast<svm_node**>(x.data());
    return p;
}

void TSvmProblem::SaveToStream(QIODevice& s) const
{
    const int l = Count();
    WriteInt32(s, l);
    if (l == 0)
        return;
    WriteStreamBytes(s, y.data(), qint64{l} * 8);
    int n = 0;
    for (int i = 0; i < l; ++i)
        n = std::max(n, VectorLength(x[static_cast<size_t>(i)]));
    WriteInt32(s, n);
    QByteArray bytes(static_cast<qsizetype>(int64_t{l} * n * kNodeBytes), '\0');
    char* out = bytes.data();
    for (int i = 0; i < l; ++i) {
        const svm_node* v = x[static_cast<size_t>(i)];
        bool ended = false;
        for (int j = 0; j < n; ++j, out += kNodeBytes) {
            // Past its terminator a vector is padded with terminators.
            const int32_t index = ended ? -1 : v[j].index;
            const double value = index == -1 ? 0.0 : v[j].value;
            ended = ended || index == -1;
            std::memcpy(out, &index, 4);
            std::memcpy(out + 4, &value, 8);
        }
    }
    WriteStreamBytes(s, bytes.constData(), bytes.size());
}

void TSvmProblem::LoadFromStream(QIODevice& s)
{
    Clear();
    const int32_t l = ReadInt32(s);
    if (l < 1)
        return;
    CheckLeft(s, l, 8);
    std::vector<double> labels(static_cast<size_t>(l));
    ReadStreamBytes(s, labels.data(), qint64{l} * 8);
    const int32_t n = ReadInt32(s);
    if (n < 1)
        RaiseStreamReadError();
    CheckLeft(s, int64_t{l} * n, kNodeBytes);
    const int64_t total = int64_t{l} * n;
    std::vector<svm_node> nodes(static_cast<size_t>(total + 1));
    ReadNodes(s, nodes.data(), total, static_cast<int>(kNodeBytes));
    nodes[static_cast<size_t>(total)] = {-1, 0.0};
    y = std::move(labels);
    fNodes = std::move(nodes);
    x.resize(static_cast<size_t>(l));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = fNodes.data() + i * static_cast<size_t>(n);
}

// ---- cross-validation --------------------------------------------------

int32_t TruncLabel(double y)
{
    if (!(y > -2147483649.0 && y < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(y);
}

TFoldSplit StratifiedFolds(const svm_problem& problem, int svm_type, int Folds, uint32_t Seed)
{
    const int l = problem.l;
    const int folds = std::min(Folds, l);
    TSvmRandom random(Seed);
    TFoldSplit split;
    split.Perm.resize(static_cast<size_t>(l));
    split.Start.resize(static_cast<size_t>(folds) + 1);
    auto& perm = split.Perm;
    auto& start = split.Start;
    if ((svm_type == C_SVC || svm_type == NU_SVC) && folds < l) {
        // Classes in order of first appearance; -1 before +1 is turned round
        // so that class 0 is +1, as libsvm does.
        std::vector<int32_t> label, count;
        std::vector<int> classOf(static_cast<size_t>(l));
        for (int i = 0; i < l; ++i) {
            const int32_t y = TruncLabel(problem.y[i]);
            const auto it = std::find(label.begin(), label.end(), y);
            const int c = static_cast<int>(it - label.begin());
            if (it == label.end()) {
                label.push_back(y);
                count.push_back(0);
            }
            ++count[static_cast<size_t>(c)];
            classOf[static_cast<size_t>(i)] = c;
        }
        const int nClass = static_cast<int>(label.size());
        if (nClass == 2 && label[0] == -1 && label[1] == 1) {
            std::swap(count[0], count[1]);
            for (int& c : classOf)
                c = 1 - c;
        }
        std::vector<int> first(static_cast<size_t>(nClass), 0);
        for (int c = 1; c < nClass; ++c)
            first[static_cast<size_t>(c)] = first[static_cast<size_t>(c) - 1] + count[static_cast<size_t>(c) - 1];
        std::vector<int32_t> index(static_cast<size_t>(l));
        std::vector<int> fill = first;
        for (int i = 0; i < l; ++i)
            index[static_cast<size_t>(fill[static_cast<size_t>(classOf[static_cast<size_t>(i)])]++)] = i;
        for (int c = 0; c < nClass; ++c) {
            const int n = count[static_cast<size_t>(c)], s0 = first[static_cast<size_t>(c)];
            for (int i = 0; i < n; ++i) {
                const int j = i + random.Next() % (n - i);
                std::swap(index[static_cast<size_t>(s0 + j)], index[static_cast<size_t>(s0 + i)]);
            }
        }
        for (int f = 0; f < folds; ++f) {
            int size = 0;
            for (int c = 0; c < nClass; ++c) {
                const int64_t n = count[static_cast<size_t>(c)];
                size += static_cast<int>((f + 1) * n / folds - f * n / folds);
            }
            start[static_cast<size_t>(f) + 1] = start[static_cast<size_t>(f)] + size;
        }
        std::vector<int32_t> at(start.begin(), start.end() - 1);
        for (int c = 0; c < nClass; ++c) {
            const int64_t n = count[static_cast<size_t>(c)];
            for (int f = 0; f < folds; ++f) {
                const int64_t begin = first[static_cast<size_t>(c)] + f * n / folds;
                const int64_t end = first[static_cast<size_t>(c)] + (f + 1) * n / folds;
                for (int64_t j = begin; j < end; ++j)
                    perm[static_cast<size_t>(at[static_cast<size_t>(f)]++)] = index[static_cast<size_t>(j)];
            }
        }
    } else {
        for (int i = 0; i < l; ++i)
            perm[static_cast<size_t>(i)] = i;
        for (int i = 0; i < l; ++i) {
            const int j = i + random.Next() % (l - i);
            std::swap(perm[static_cast<size_t>(i)], perm[static_cast<size_t>(j)]);
        }
        for (int f = 0; f <= folds; ++f)
            start[static_cast<size_t>(f)] = static_cast<int32_t>(int64_t{f} * l / folds);
    }
    return split;
}

void PredictFold(const svm_problem& problem, const TSvmParameter& param, const TFoldSplit& Split, int Fold,
                 std::vector<double>& Target, uint32_t Seed)
{
    const int begin = Split.Start[static_cast<size_t>(Fold)];
    const int end = Split.Start[static_cast<size_t>(Fold) + 1];
    const int l = problem.l;
    std::vector<svm_node*> x;
    std::vector<double> y;
    x.reserve(static_cast<size_t>(l - (end - begin)));
    y.reserve(x.capacity());
    for (int j = 0; j < l; ++j) {
        if (j >= begin && j < end)
            continue;
        const int i = Split.Perm[static_cast<size_t>(j)];
        x.push_back(problem.x[i]);
        y.push_back(problem.y[i]);
    }
    svm_problem sub{};
    sub.l = static_cast<int>(y.size());
    sub.y = y.data();
    sub.x = x.data();
    const TSvmModelPtr m = TrainModel(sub, param, Seed);
    if (!m)
        return;
    const bool probability =
        param.probability && (param.svm_type == C_SVC || param.svm_type == NU_SVC) && svm_check_probability_model(m.get());
    std::vector<double> estimates(static_cast<size_t>(std::max(svm_get_nr_class(m.get()), 1)));
    for (int j = begin; j < end; ++j) {
        const int i = Split.Perm[static_cast<size_t>(j)];
        Target[static_cast<size_t>(i)] = probability ? svm_predict_probability(m.get(), problem.x[i], estimates.data())
                                                     : svm_predict(m.get(), problem.x[i]);
    }
}
