/*
 * option_table.cpp - the help texts and completion words made from an
 * option table. Every line is wrapped at one width, so that a row's help is
 * written once, as a paragraph, and the columns follow from the table.
 */
#include "cli/option_table.h"

#include <vector>

namespace cloakctl {
namespace {

constexpr std::size_t kWidth = 80;          /* no line is longer */
constexpr std::size_t kSummaryColumn = 19;  /* where a command's words start */
constexpr std::size_t kMaxInlineLabel = 18; /* a longer label has a line to itself */

/* Appends the words of text to out, whose last line is *column long,
 * starting a new line indented by indent where a word would pass kWidth. */
void wrap(std::string *out, std::size_t *column, std::string_view text, std::size_t indent,
          std::string_view separator = " ") {
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (word.empty())
            continue;
        const std::size_t gap = first ? 0 : separator.size();
        if (*column > indent && *column + gap + word.size() > kWidth) {
            *out += '\n';
            out->append(indent, ' ');
            *column = indent;
        } else if (!first) {
            *out += separator;
            *column += gap;
        }
        *out += word;
        *column += word.size();
        first = false;
    }
}

/* Items wrapped as words, each kept whole. */
void wrap_items(std::string *out, std::size_t *column, const std::vector<std::string> &items,
                std::size_t indent) {
    for (const std::string &item : items) {
        if (*column > indent && *column + 1 + item.size() > kWidth) {
            *out += '\n';
            out->append(indent, ' ');
            *column = indent;
        } else {
            *out += ' ';
            *column += 1;
        }
        *out += item;
        *column += item.size();
    }
}

std::string label(const OptionRow &row) {
    std::string text;
    if (row.letter)
        text = std::string("-") + row.letter;
    if (!row.name.empty())
        text += (text.empty() ? "--" : ", --") + std::string(row.name);
    if (row.takes == Takes::Attached)
        text += "[=" + std::string(row.value) + "]";
    else if (!row.value.empty())
        text += " " + std::string(row.value);
    return text;
}

/* How a row stands in a usage line: its shorter name, its value. */
std::string usage_item(const OptionRow &row, unsigned char form) {
    std::string text = row.letter ? std::string("-") + row.letter : "--" + std::string(row.name);
    if (row.takes == Takes::Attached)
        text += "[=" + std::string(row.value) + "]";
    else if (!row.value.empty())
        text += " " + std::string(row.value);
    if (!(row.required & form))
        text = "[" + text + "]";
    if (row.takes == Takes::Values)
        text += "...";
    return text;
}

std::vector<std::string> usage_items(const CommandTable &table, unsigned char form,
                                     std::string_view operands) {
    std::vector<std::string> items;
    for (const OptionRow &row : table.rows) {
        if (!(row.forms & form))
            continue;
        const std::string item = usage_item(row, form);
        if (row.nested && !items.empty() && items.back().ends_with(']'))
            items.back().insert(items.back().size() - 1, " " + item);
        else
            items.push_back(item);
    }
    if (!operands.empty())
        items.emplace_back(operands);
    return items;
}

std::size_t form_count(const CommandTable &table) {
    return table.operands[1].empty() ? 1 : 2;
}

unsigned char form_bit(std::size_t form) {
    return form == 0 ? kFirstForm : kSecondForm;
}

} // namespace

bool takes_operands(const CommandTable &table) {
    return !table.operands[0].empty() || !table.operands[1].empty();
}

std::string option_word(const OptionRow &row) {
    return row.name.empty() ? std::string("-") + row.letter : "--" + std::string(row.name);
}

std::string usage_items(std::span<const OptionRow> rows) {
    std::string out;
    for (const OptionRow &row : rows)
        out += (out.empty() ? "" : " ") + usage_item(row, kFirstForm);
    return out;
}

std::string option_list(std::span<const OptionRow> rows, std::string_view end_of_options) {
    std::size_t widest = 2; /* "--" */
    for (const OptionRow &row : rows)
        if (const std::size_t w = label(row).size(); w <= kMaxInlineLabel && w > widest)
            widest = w;
    const std::size_t column = 2 + widest + 2;
    std::string out = "options:\n";
    const auto add = [&](const std::string &name, std::string_view help) {
        out += "  " + name;
        std::size_t at = 2 + name.size();
        if (name.size() > kMaxInlineLabel) {
            out += '\n';
            at = 0;
        }
        out.append(column - at, ' ');
        at = column;
        wrap(&out, &at, help, column);
        out += '\n';
    };
    for (const OptionRow &row : rows)
        add(label(row), row.help);
    if (!end_of_options.empty())
        add("--", end_of_options);
    return out;
}

std::string command_help(const CommandTable &table) {
    std::string out;
    for (std::size_t form = 0; form < form_count(table); form++) {
        std::string head = form == 0 ? "usage: cloakctl " : "       cloakctl ";
        head += std::string(table.globals) + " " + std::string(table.name);
        std::size_t column = head.size();
        out += head;
        /* continued under the global options */
        wrap_items(&out, &column, usage_items(table, form_bit(form), table.operands[form]),
                   std::string_view("usage: cloakctl ").size());
        out += '\n';
    }
    out += "\n" + std::string(table.about) + "\n" + option_list(table.rows, table.end_of_options);
    if (!table.after.empty())
        out += "\n" + std::string(table.after);
    return out;
}

std::string command_summary(const CommandTable &table) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t form = 0; form < form_count(table); form++) {
        if (form > 0)
            out += '\n';
        const std::string head = "  " + std::string(table.name);
        out += head;
        column = head.size();
        wrap_items(&out, &column, usage_items(table, form_bit(form), table.operands[form]),
                   head.size() + 1);
    }
    /* the words beside a summary of one line, else under it */
    if (column + 2 > kSummaryColumn || out.find('\n') != std::string::npos) {
        out += '\n';
        column = 0;
    }
    out.append(kSummaryColumn - column, ' ');
    column = kSummaryColumn;
    wrap(&out, &column, table.summary, kSummaryColumn);
    return out + "\n";
}

std::string completion_words(std::span<const OptionRow> rows) {
    std::string out;
    for (const OptionRow &row : rows) {
        const std::string value = row.takes == Takes::Nothing || row.takes == Takes::Attached
                                      ? ""
                                      : " " + std::string(row.value);
        if (row.letter)
            out += std::string("option -") + row.letter + value + "\n";
        if (!row.name.empty())
            out += "option --" + std::string(row.name) + value + "\n";
        if (row.takes == Takes::Attached && !row.name.empty())
            out += "option --" + std::string(row.name) + "=\n";
    }
    return out;
}

} // namespace cloakctl
