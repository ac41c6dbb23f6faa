// The audit: checks the catalogue names' brackets, sizes and lengths, and
// lists the names that no destination rule matches.
#include "rename/audit.h"

#include <string_view>

#include "core/context.h"
#include "rename/rules.h"

namespace {

constexpr std::size_t kLongNameLimit = 61;  // audit2 lists names longer than this
constexpr std::size_t kPrgField = 34;       // offset of the PRG bank count in a line

// Walks one name counting parentheses and square brackets; audit3 echoes
// every character while a parenthesis is open, audit4 while a bracket is.
void checkBrackets(RunContext& ctx, std::string_view name) {
    const bool echoParens = ctx.options.audit3;
    const bool echoBrackets = ctx.options.audit4;
    int parens = 0, brackets = 0;
    for (char c : name) {
        if (c == '(') ++parens;
        if (parens != 0 && echoParens) std::fputc(c, ctx.out);
        if (c == ')') {
            --parens;
            if (echoParens) std::fputc('\n', ctx.out);
        }
        if (c == '[') ++brackets;
        if (brackets != 0 && echoBrackets) std::fputc(c, ctx.out);
        if (c == ']') {
            --brackets;
            if (echoBrackets) std::fputc('\n', ctx.out);
        }
    }
    const std::string text(name);
    if (parens != 0) std::fprintf(ctx.out, "unmatched () %s\n", text.c_str());
    if (brackets != 0) std::fprintf(ctx.out, "unmatched [] %s\n", text.c_str());
}

void checkPrgSize(RunContext& ctx, std::string_view line) {
    if (line.size() >= kPrgField + 3 && line.substr(kPrgField, 3) == "000")
        std::fprintf(ctx.out, "PSize:   %s\n", std::string(line).c_str());
}

void checkLength(RunContext& ctx, std::string_view name) {
    if (name.size() > kLongNameLimit)
        std::fprintf(ctx.out, "Long: [%02d] %s\n", static_cast<int>(name.size()), std::string(name).c_str());
}

void listUnmatched(RunContext& ctx) {
    std::fputs("Unmatched listings in YorbInfo.cfg\n", ctx.out);
    loadDirRules(ctx);
    if (ctx.rules[0].pattern.empty()) {
        std::fputs("YorbInfo.cfg not found\n", ctx.out);
    } else {
        bool any = false;
        for (int i = 0; i < ctx.table.size(); ++i) {
            if (matchDirRule(ctx, i) != -1) continue;
            std::fprintf(ctx.out, "%s\n", std::string(ctx.table.entries[static_cast<std::size_t>(i)].name()).c_str());
            any = true;
        }
        if (!any) std::fputs("[None found]\n", ctx.out);
    }
    std::fputs(" \n", ctx.out);
}

}  // namespace

void auditCatalogue(RunContext& ctx) {
    const auto& entries = ctx.table.entries;
    for (const auto& e : entries) checkBrackets(ctx, e.name());
    for (const auto& e : entries) checkPrgSize(ctx, e.line);
    if (ctx.options.audit2)
        for (const auto& e : entries) checkLength(ctx, e.name());
    listUnmatched(ctx);
}
