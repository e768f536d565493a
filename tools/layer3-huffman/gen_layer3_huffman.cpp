// Generates mpeg/layer3_huffman_trees.cpp: the decoding trees of the Layer III Huffman tables
// (ISO/IEC 11172-3 Annex B, Table 3-B.7) from the code words listed in layer3-huffman-codes.txt.
//
//   gen-layer3-huffman CODES.txt OUT.cpp
//
// Tree format: an array of nodes (first, second). A leaf has first = 0 and its value in second; a branch
// moves forward by first nodes on a 0 bit and by second nodes on a 1 bit. Each branch is followed by the
// subtree of its 1 bit, then the subtree of its 0 bit, so a code's nodes lie in increasing order.
//
// The input is checked: every code word is made of 0 and 1, the codes of a table form a complete prefix
// code (no code is the prefix of another and every bit path ends in a leaf), and every value of the table
// has exactly one code. A fault is reported with its line and the exit status is 1.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/tool_cli.h"

namespace {

struct Code {
    std::string bits;
    int value;
};

struct Table {
    std::string name;  // "1" .. "24", "A", "B"
    int xlen = 0;
    int ylen = 0;
    std::vector<Code> codes;
};

struct Tree {
    int value = -1;
    std::unique_ptr<Tree> child[2];
};

bool Fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
    return false;
}

bool ReadTables(const char* path, std::vector<Table>* tables) {
    std::ifstream in(path);
    if (!in) return Fail(path, "cannot be read");
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        lineNumber++;
        std::string where = std::string(path) + ":" + std::to_string(lineNumber);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "table") {
            Table t;
            if (!(words >> t.name >> t.xlen >> t.ylen) || t.xlen < 1 || t.xlen > 16 || t.ylen < 1 ||
                t.ylen > 16)
                return Fail(where, "bad table line");
            tables->push_back(t);
            continue;
        }
        if (first == "quad") {
            Table t;
            if (!(words >> t.name)) return Fail(where, "bad quad line");
            tables->push_back(t);
            continue;
        }
        if (tables->empty()) return Fail(where, "code before the first table");
        Table& t = tables->back();
        Code c;
        int length = 0;
        if (t.xlen > 0) {
            int y = 0;
            if (!(std::istringstream(first) >> c.value) || !(words >> y >> length >> c.bits))
                return Fail(where, "bad code line");
            if (c.value < 0 || c.value >= t.xlen || y < 0 || y >= t.ylen)
                return Fail(where, "value out of range");
            c.value = c.value * 16 + y;
        } else {
            if (!(std::istringstream(first) >> c.value) || !(words >> length >> c.bits))
                return Fail(where, "bad code line");
            if (c.value < 0 || c.value > 15) return Fail(where, "value out of range");
        }
        if (static_cast<int>(c.bits.size()) != length || length < 1 || length > 32)
            return Fail(where, "length does not match the code word");
        if (c.bits.find_first_not_of("01") != std::string::npos) return Fail(where, "code word not binary");
        t.codes.push_back(c);
    }
    return true;
}

bool BuildTree(const Table& t, Tree* root) {
    std::map<int, int> seen;
    for (const Code& c : t.codes) {
        if (seen[c.value]++ > 0) return Fail("table " + t.name, "value coded twice");
        Tree* node = root;
        for (char bit : c.bits) {
            if (node->value >= 0) return Fail("table " + t.name, "code " + c.bits + " extends another code");
            std::unique_ptr<Tree>& next = node->child[bit - '0'];
            if (!next) next = std::make_unique<Tree>();
            node = next.get();
        }
        if (node->value >= 0 || node->child[0] || node->child[1])
            return Fail("table " + t.name, "code " + c.bits + " is a prefix of another code");
        node->value = c.value;
    }
    int values = t.xlen > 0 ? t.xlen * t.ylen : 16;
    if (static_cast<int>(seen.size()) != values) return Fail("table " + t.name, "not every value has a code");
    return true;
}

// Lays the tree out in the node format; returns false when a branch lacks a child (an incomplete code).
bool Layout(const Tree& node, std::vector<std::pair<int, int>>* nodes) {
    size_t here = nodes->size();
    if (node.value >= 0) {
        nodes->push_back({0, node.value});
        return true;
    }
    if (!node.child[0] || !node.child[1]) return false;
    nodes->push_back({0, 0});
    if (!Layout(*node.child[1], nodes)) return false;
    size_t zero = nodes->size();
    if (!Layout(*node.child[0], nodes)) return false;
    (*nodes)[here] = {static_cast<int>(zero - here), 1};
    return true;
}

struct Generated {
    std::string name;
    int xMax;
    int yMax;
    std::vector<std::pair<int, int>> nodes;
};

bool Generate(const char* codesPath, FILE* out) {
    std::vector<Table> tables;
    if (!ReadTables(codesPath, &tables)) return false;
    std::vector<Generated> trees;
    for (const Table& t : tables) {
        Tree root;
        if (!BuildTree(t, &root)) return false;
        Generated g{t.name, t.xlen > 0 ? t.xlen - 1 : 0, t.xlen > 0 ? t.ylen - 1 : 15, {}};
        if (!Layout(root, &g.nodes)) return Fail("table " + t.name, "incomplete code");
        trees.push_back(g);
    }
    auto find = [&trees](const std::string& name) -> const Generated* {
        for (const Generated& g : trees) {
            if (g.name == name) return &g;
        }
        return nullptr;
    };
    const char* pairTrees[] = {"1",  "2",  "3",  "5",  "6",  "7",  "8", "9",
                               "10", "11", "12", "13", "15", "16", "24"};
    for (const char* name : pairTrees) {
        if (find(name) == nullptr) return Fail(codesPath, std::string("table ") + name + " missing");
    }
    if (find("A") == nullptr || find("B") == nullptr) return Fail(codesPath, "quadruple tables missing");

    std::fprintf(out,
                 "// Generated by tools/layer3-huffman; regenerate: cmake --build --preset default -t "
                 "regenerate-layer3-tables\n// clang-format off\n");
    std::fprintf(
        out,
        "// Decoding trees of the Layer III Huffman tables, ISO/IEC 11172-3 Annex B, Table 3-B.7, built\n"
        "// from ../shared/data/layer3-huffman-codes.txt. Node format: see HuffNode in layer3_tables.h.\n");
    std::fprintf(out, "#include \"mpeg/layer3_tables.h\"\n\nnamespace {\n\n");
    for (const Generated& g : trees) {
        std::fprintf(out, "constexpr HuffNode kTree%s[%zu] = {\n", g.name.c_str(), g.nodes.size());
        for (size_t i = 0; i < g.nodes.size(); i++) {
            if (i % 8 == 0) std::fprintf(out, "   ");
            std::fprintf(out, " {%d, %d},", g.nodes[i].first, g.nodes[i].second);
            if (i % 8 == 7 || i + 1 == g.nodes.size()) std::fprintf(out, "\n");
        }
        std::fprintf(out, "};\n\n");
    }
    std::fprintf(out, "}  // namespace\n\n");
    std::fprintf(out, "// number, xMax, yMax, linbits, nodeCount, nodes\n");
    std::fprintf(out, "const HuffTable huffTables[kHuffTableCount] = {\n");
    // Tables 16 to 23 share the tree of 16 and tables 24 to 31 that of 24; they differ in linbits only.
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int n = 0; n < 34; n++) {
        std::string name = n == 32 ? "A" : n == 33 ? "B" : std::to_string(n < 16 ? n : n < 24 ? 16 : 24);
        const Generated* g = (n == 0 || n == 4 || n == 14) ? nullptr : find(name);
        if (g == nullptr) {
            std::fprintf(out, "    {%d, -1, -1, 0, 0, nullptr},\n", n);
        } else {
            std::fprintf(out, "    {%d, %d, %d, %d, %zu, kTree%s},\n", n, g->xMax, g->yMax,
                         n < 32 ? linbits[n] : 0, g->nodes.size(), g->name.c_str());
        }
    }
    std::fprintf(out, "};\n\n// clang-format on\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int read = toolcli::ReadOperands(argc, argv, "gen-layer3-huffman",
                                     "usage: gen-layer3-huffman CODES.txt OUT.cpp\n"
                                     "Writes the Layer III Huffman decoding trees. Exit status: 0 done, 1 "
                                     "CODES.txt cannot be read or OUT written, 2 a bad argument.\n",
                                     2, "two arguments: CODES.txt OUT.cpp");
    if (read != toolcli::kGoOn) return read;
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    bool ok = Generate(argv[1], out);
    if (std::fclose(out) != 0) ok = false;
    if (!ok) std::remove(argv[2]);
    return ok ? 0 : 1;
}
