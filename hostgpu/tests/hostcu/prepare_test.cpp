// hostcu's writing half, from facts written by hand: how edits at one offset are ordered, where
// edits may sit inside others, and which pass's edits each body takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prepare.hpp"

namespace {

using hostcu::edit;
using hostcu::edit_role;
using hostcu::facts;
using hostcu::file_facts;

const std::string source = "/src/k.cu";

// A wrapping of text [begin, end) as hostcu writes one, with short halves: "O(" and ")o" for the
// outer ones, as the text names them.
std::vector<edit> wrap(size_t begin, size_t end, const std::string& name) {
  return {{begin, begin, name + "(", edit_role::open, end - begin},
          {end, end, ")" + name, edit_role::close, end - begin}};
}

std::vector<edit> joined(std::initializer_list<std::vector<edit>> parts) {
  std::vector<edit> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct outcome {
  bool ok = false;
  std::string text;  // the prepared source after its first #line
  std::string error;
};

outcome prepared(const std::string& text, const file_facts& host, const file_facts& device) {
  std::vector<hostcu::prepared_file> out;
  outcome o;
  o.ok = hostcu::prepare(source, "/out/k.cpp", "/out/headers", facts{{source, host}}, facts{{source, device}},
                         {{source, text}}, &out, &o.error);
  if (o.ok) {
    const std::string first = "#line 1 \"" + source + "\"\n";
    o.text = out.at(0).text.substr(out.at(0).text.find(first) + first.size());
  }
  return o;
}

outcome host_only(const std::string& text, std::vector<edit> edits) {
  file_facts host;
  host.edits = std::move(edits);
  return prepared(text, host, {});
}

TEST(hostcu_prepare, nested_wrappings_come_out_the_same_in_any_order_given) {
  struct case_ {
    const char* text;
    std::vector<edit> edits;
    const char* expected;
  };
  const std::vector<case_> cases = {
      // a[b[i]] = c[j];
      {"a[b[i]] = c[j];", joined({wrap(0, 7, "A"), wrap(2, 6, "B"), wrap(10, 14, "C")}), "A(a[B(b[i])B])A = C(c[j])C;"},
      // *r, r a reference: both halves of the inner wrapping's close at the outer's end.
      {"*r;", joined({wrap(0, 2, "D"), wrap(1, 2, "R")}), "D(*R(r)R)D;"},
      // r[0], r a reference to a pointer: both open at one offset.
      {"r[0];", joined({wrap(0, 1, "R"), wrap(0, 4, "S")}), "S(R(r)R[0])S;"},
  };
  for (const case_& c : cases) {
    std::vector<edit> edits = c.edits;
    std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.text < b.text; });
    do {
      const outcome o = host_only(c.text, edits);
      ASSERT_TRUE(o.ok) << o.error;
      EXPECT_EQ(o.text, c.expected) << c.text;
    } while (std::next_permutation(edits.begin(), edits.end(),
                                   [](const edit& a, const edit& b) { return a.text < b.text; }));
  }
}

TEST(hostcu_prepare, insertions_before_and_after_replacements_and_inside_wrappings) {
  // p[clock()]: the replaced name inside a wrapping, a plain insertion where an access begins.
  const outcome o =
      host_only("{p[clock()];}", joined({wrap(1, 11, "W"), {{3, 8, "device_clock"}, {1, 1, "first();"}}}));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.text, "{first();W(p[device_clock()])W;}");
}

TEST(hostcu_prepare, an_edit_inside_replaced_text_is_refused) {
  struct case_ {
    const char* what;
    std::vector<edit> edits;
  };
  const std::vector<case_> cases = {
      {"an opening half", joined({{{0, 5, "launch("}}, wrap(4, 8, "W")})},
      {"a closing half", joined({{{7, 11, ")"}}, wrap(4, 8, "W")})},
      {"an insertion", {{0, 4, "launch("}, {2, 2, "x"}}},
      {"two replacements", {{0, 5, "launch("}, {4, 8, ")"}}},
  };
  for (const case_& c : cases) {
    const outcome o = host_only("k<<<a[0]>>>(p);\n", c.edits);
    EXPECT_FALSE(o.ok) << c.what;
    EXPECT_NE(o.error.find("/src/k.cu:1: error: hostcu: two constructs it rewrites overlap"), std::string::npos)
        << c.what << ": " << o.error;
  }
}

TEST(hostcu_prepare, each_body_takes_its_own_pass_wrappings_once) {
  // A device body, a dual body, and a __host__ __device__ body without a test of __CUDA_ARCH__.
  const std::string text = "void d(int* p){p[0];}\nint h(int* p){p[1];}\nint e(int* p){p[2];}\n";
  const size_t d = text.find('{');
  const size_t h = text.find('{', d + 1);
  const size_t e = text.find('{', h + 1);
  file_facts host;
  file_facts device;
  host.device_bodies = {{d, text.find('}', d) + 1}};
  host.dual_bodies = {{h, text.find('}', h) + 1}};
  for (file_facts* pass : {&host, &device}) {
    const std::string name = pass == &host ? "H" : "D";
    for (size_t body : {d, h, e}) {
      const std::vector<edit> w = wrap(body + 1, body + 5, name);
      pass->edits.insert(pass->edits.end(), w.begin(), w.end());
    }
  }
  const outcome o = prepared(text, host, device);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_NE(o.text.find("{D(p[0])D;}"), std::string::npos) << o.text;
  EXPECT_EQ(o.text.find("H(p[0])H"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("{D(p[1])D;}"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("else {H(p[1])H;}"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("int e(int* p){H(p[2])H;}"), std::string::npos) << o.text;
  EXPECT_EQ(o.text.find("D(p[2])D"), std::string::npos) << o.text;
  // The same wrapping from both views of a body is written once.
  file_facts twice;
  twice.edits = joined({wrap(1, 5, "H"), wrap(1, 5, "H")});
  const outcome once = prepared("{p[3];}", twice, {});
  ASSERT_TRUE(once.ok) << once.error;
  EXPECT_EQ(once.text, "{H(p[3])H;}");
}

}  // namespace
