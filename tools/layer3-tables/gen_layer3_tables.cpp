// Generates mpeg/layer3_tables.cpp: the computed constant tables of the Layer III decoder.
//
//   gen-layer3-tables OUT.cpp
//
// Every value is the exact one truncated toward zero (or the documented exception). Where the exact value is
// a root of a power of two, it is computed exactly in integers; elsewhere (trigonometric constants and
// windows) in long double, with values within 1e-6 of an integer taken as that integer, so that an exact
// value such as 0.5 is never truncated to the integer below it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/tool_cli.h"

namespace {

using u128 = unsigned __int128;

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kOne = 16777216.0L;  // 2^24

// The largest y with y^root <= value.
uint64_t IntegerRoot(u128 value, int root) {
    auto power = [root](u128 y) {
        u128 p = 1;
        for (int i = 0; i < root; i++) p *= y;
        return p;
    };
    uint64_t lo = 0;
    uint64_t hi = 1;
    while (power(hi) <= value) hi *= 2;
    while (hi - lo > 1) {  // power(lo) <= value < power(hi)
        uint64_t mid = lo + (hi - lo) / 2;
        if (power(mid) <= value) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// A real value times 2^24, truncated toward zero.
int64_t TruncateQ24(long double x) {
    long double v = x * kOne;
    long double nearest = std::round(v);
    if (std::fabs(v - nearest) < 1e-6L) v = nearest;
    return static_cast<int64_t>(v);
}

class Writer {
   public:
    explicit Writer(FILE* f) : f_(f) {}

    void Line(const std::string& s) { std::fprintf(f_, "%s\n", s.c_str()); }

    // Values as an initializer list, `perLine` to a line, indented by `indent` spaces.
    void Values(const std::vector<int64_t>& values, int perLine, int indent) {
        for (size_t i = 0; i < values.size(); i++) {
            if (i % perLine == 0) std::fprintf(f_, "%*s", indent, "");
            std::fprintf(f_, "%lld,", static_cast<long long>(values[i]));
            bool endOfLine = (i % perLine == static_cast<size_t>(perLine - 1)) || i + 1 == values.size();
            std::fprintf(f_, endOfLine ? "\n" : " ");
        }
    }

    // A one-dimensional array, or, with `dims`, nested braces for each dimension but the last.
    void Array(const std::string& declaration, const std::vector<int64_t>& values, int perLine,
               const std::vector<int>& dims = {}) {
        Line(declaration + " = {");
        size_t next = 0;
        Nested(values, &next, dims, 0, perLine, 4);
        Line("};");
        Line("");
    }

   private:
    void Nested(const std::vector<int64_t>& values, size_t* next, const std::vector<int>& dims, size_t level,
                int perLine, int indent) {
        if (level + 1 >= dims.size()) {
            size_t count = dims.empty() ? values.size() : static_cast<size_t>(dims.back());
            std::vector<int64_t> row(values.begin() + static_cast<long>(*next),
                                     values.begin() + static_cast<long>(*next + count));
            *next += count;
            Values(row, perLine, indent);
            return;
        }
        if (level + 2 == dims.size() && dims.back() == 2) {
            // Pairs, four to a line.
            for (int i = 0; i < dims[level]; i++) {
                if (i % 4 == 0) std::fprintf(f_, "%*s", indent, "");
                std::fprintf(f_, "{%lld, %lld},", static_cast<long long>(values[*next]),
                             static_cast<long long>(values[*next + 1]));
                *next += 2;
                std::fprintf(f_, (i % 4 == 3 || i + 1 == dims[level]) ? "\n" : " ");
            }
            return;
        }
        for (int i = 0; i < dims[level]; i++) {
            std::fprintf(f_, "%*s{\n", indent, "");
            Nested(values, next, dims, level + 1, perLine, indent + 4);
            std::fprintf(f_, "%*s},\n", indent, "");
        }
    }

    FILE* f_;
};

// pow43: floor(i^(4/3) * 2^13), the largest y with y^3 <= i^4 * 2^39.
std::vector<int64_t> Pow43() {
    std::vector<int64_t> t;
    for (int i = 0; i <= 8206; i++) {
        u128 i4 = static_cast<u128>(i) * i * i * i;
        t.push_back(static_cast<int64_t>(IntegerRoot(i4 << 39, 3)));
    }
    return t;
}

// The requantisation mantissas 2^(r / 4), r = 0..3, in Q30: floor(2^30 * 2^(r / 4)) is the integer fourth
// root of 2^(120 + r).
std::vector<int64_t> RequantMantissa() {
    std::vector<int64_t> t;
    for (int r = 0; r < 4; r++)
        t.push_back(static_cast<int64_t>(IntegerRoot(static_cast<u128>(1) << (120 + r), 4)));
    return t;
}

// MPEG-1 intensity ratios from t = tan(p pi / 12): (t / (1 + t), 1 / (1 + t)); position 6 (t infinite) is
// (1.0 - 2^-24, 0) and position 9 (1 + t = 0) is (1.0, -1.0).
std::vector<int64_t> IsRatio() {
    std::vector<int64_t> t;
    for (int p = 0; p < 16; p++) {
        int64_t left;
        int64_t right;
        if (p == 6) {
            left = 16777215;
            right = 0;
        } else if (p == 9) {
            left = 16777216;
            right = -16777216;
        } else if (p % 12 == 0) {
            left = 0;
            right = 16777216;
        } else {
            long double tangent = std::tan(p * kPi / 12);
            left = TruncateQ24(tangent / (1 + tangent));
            right = TruncateQ24(1 / (1 + tangent));
        }
        t.push_back(left);
        t.push_back(right);
    }
    return t;
}

// LSF intensity ratios: k = 2^(-1/4) (scale 0) or 2^(-1/2) (scale 1); position 0 (1, 1), odd p
// (k^((p + 1) / 2), 1), even p (1, k^(p / 2)); floor(2^24 * 2^(-q / 4)) is the integer fourth root of
// 2^(96 - q).
std::vector<int64_t> IsRatioLsf() {
    std::vector<int64_t> t;
    for (int scale = 0; scale < 2; scale++) {
        for (int p = 0; p < 64; p++) {
            int n = p == 0 ? 0 : (p % 2 == 1 ? (p + 1) / 2 : p / 2);
            int quarters = scale == 0 ? n : 2 * n;
            int64_t k = static_cast<int64_t>(IntegerRoot(static_cast<u128>(1) << (96 - quarters), 4));
            bool leftScaled = p % 2 == 1;
            t.push_back(leftScaled ? k : 16777216);
            t.push_back(leftScaled || p == 0 ? 16777216 : k);
        }
    }
    return t;
}

// Alias reduction: cs = 1 / sqrt(1 + c^2), ca = c / sqrt(1 + c^2) for the standard's c (in units of
// 10^-4), truncated toward zero, exactly; the first cs entry is stored one lower.
void Alias(std::vector<int64_t>* cs, std::vector<int64_t>* ca) {
    const int64_t c[8] = {-6000, -5350, -3300, -1850, -950, -410, -142, -37};
    for (int j = 0; j < 8; j++) {
        u128 denominator = static_cast<u128>(100000000 + c[j] * c[j]);
        u128 scaled = (static_cast<u128>(1) << 48) * 100000000;
        // floor(2^24 * 10^4 / sqrt(d)) is the largest y with y^2 * d <= 2^48 * 10^8, and
        // floor(2^24 * |c| / sqrt(d)) the largest y with y^2 * d <= 2^48 * c^2.
        int64_t s = static_cast<int64_t>(IntegerRoot(scaled / denominator, 2));
        while (static_cast<u128>(s + 1) * static_cast<u128>(s + 1) * denominator <= scaled) s++;
        while (static_cast<u128>(s) * static_cast<u128>(s) * denominator > scaled) s--;
        u128 scaledA = (static_cast<u128>(1) << 48) * static_cast<u128>(c[j] * c[j]);
        int64_t a = static_cast<int64_t>(IntegerRoot(scaledA / denominator, 2));
        while (static_cast<u128>(a + 1) * static_cast<u128>(a + 1) * denominator <= scaledA) a++;
        while (static_cast<u128>(a) * static_cast<u128>(a) * denominator > scaledA) a--;
        cs->push_back(j == 0 ? s - 1 : s);
        ca->push_back(-a);
    }
}

std::vector<int64_t> ImdctCos() {
    std::vector<int64_t> t;
    for (int k = 0; k < 9; k++) t.push_back(TruncateQ24(std::cos(k * kPi / 18)));
    return t;
}

std::vector<int64_t> Twiddle(int n, int count) {
    std::vector<int64_t> t;
    for (int k = 0; k < count; k++) t.push_back(TruncateQ24(0.5L / std::cos((2 * k + 1) * kPi / n)));
    return t;
}

// The four IMDCT windows by block type, each entry the standard's window times the folded output factor
// 0.5 / cos(pi (2i + 19) / 72) of the 36-point transform (0.5 / cos(pi (2i + 7) / 24) for the short one).
std::vector<int64_t> Windows() {
    auto longFactor = [](int i) { return 0.5L / std::cos(kPi * (2 * i + 19) / 72); };
    auto normal = [&](int i) { return std::sin(kPi * (2 * i + 1) / 72) * longFactor(i); };
    std::vector<int64_t> t;
    for (int i = 0; i < 36; i++) t.push_back(TruncateQ24(normal(i)));
    for (int i = 0; i < 36; i++) {
        long double v = 0;
        if (i < 18) {
            v = normal(i);
        } else if (i < 24) {
            v = longFactor(i);
        } else if (i < 30) {
            v = std::sin(kPi * (2 * (i - 24) + 13) / 24) * longFactor(i);
        }
        t.push_back(TruncateQ24(v));
    }
    for (int i = 0; i < 36; i++) {
        long double v = 0;
        if (i < 12) v = 0.5L * std::sin(kPi * (2 * i + 1) / 24) / std::cos(kPi * (2 * i + 7) / 24);
        t.push_back(TruncateQ24(v));
    }
    for (int i = 0; i < 36; i++) {
        long double v = 0;
        if (i >= 6 && i < 12) {
            v = std::sin(kPi * (2 * (i - 6) + 1) / 24) * longFactor(i);
        } else if (i >= 12 && i < 18) {
            v = longFactor(i);
        } else if (i >= 18) {
            v = normal(i);
        }
        t.push_back(TruncateQ24(v));
    }
    return t;
}

void Generate(FILE* f) {
    Writer w(f);
    w.Line(
        "// Generated by tools/layer3-tables; regenerate: cmake --build --preset default -t "
        "regenerate-layer3-tables");
    w.Line("// clang-format off");
    w.Line("// The computed constant tables of the Layer III decoder (formulas beside each table and in the");
    w.Line("// generator).");
    w.Line("#include \"mpeg/layer3_tables.h\"");
    w.Line("");
    w.Line("// floor(i^(4/3) * 2^13), the largest y with y^3 <= i^4 * 2^39.");
    w.Array("const int32_t pow43Positive[kPow43Max + 1]", Pow43(), 8);
    w.Line("// 2^(r / 4) in Q30, r = 0..3: floor(2^30 * 2^(r / 4)).");
    w.Array("const int32_t requantMantissa[4]", RequantMantissa(), 4);
    w.Line("// (left, right) = (t / (1 + t), 1 / (1 + t)), t = tan(p pi / 12); rows 6 and 9 are special.");
    w.Array("const int32_t isRatioTable[16][2]", IsRatio(), 2, {16, 2});
    w.Line("// [scale][position] (left, right): powers of 2^(-1/4) (scale 0) or 2^(-1/2) (scale 1).");
    w.Array("const int32_t isRatioTableLsf[2][64][2]", IsRatioLsf(), 2, {2, 64, 2});
    std::vector<int64_t> cs;
    std::vector<int64_t> ca;
    Alias(&cs, &ca);
    w.Line(
        "// 1 / sqrt(1 + c^2) and c / sqrt(1 + c^2) for the standard's c; the first cs entry is one lower.");
    w.Array("const int32_t aliasCs[8]", cs, 8);
    w.Array("const int32_t aliasCa[8]", ca, 8);
    w.Line("// cos(k pi / 18).");
    w.Array("const int32_t imdctCos[9]", ImdctCos(), 9);
    w.Line("// 0.5 / cos((2k + 1) pi / 36) and 0.5 / cos((2k + 1) pi / 12).");
    w.Array("const int32_t imdctTwiddle36[9]", Twiddle(36, 9), 9);
    w.Array("const int32_t imdctTwiddle12[3]", Twiddle(12, 3), 9);
    w.Line("// Windows of block types 0 to 3 with the transform's output factors folded in.");
    w.Array("const int32_t imdctWindow[4][36]", Windows(), 6, {4, 36});
    w.Line("// clang-format on");
}

}  // namespace

int main(int argc, char** argv) {
    int read =
        toolcli::ReadOperands(argc, argv, "gen-layer3-tables",
                              "usage: gen-layer3-tables OUT.cpp\n"
                              "Writes the computed Layer III tables. Exit status: 0 done, 1 OUT cannot be "
                              "written, 2 a bad argument.\n",
                              1, "one argument: OUT.cpp");
    if (read != toolcli::kGoOn) return read;
    FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    Generate(f);
    return std::fclose(f) == 0 ? 0 : 1;
}
