#include "prepare.hpp"

#include <algorithm>
#include <set>

namespace hostcu {
namespace {

int newlines(const std::string& s, size_t from, size_t to) {
  return static_cast<int>(
      std::count(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
}

int line_at(const std::string& s, size_t pos) { return 1 + newlines(s, 0, pos); }

std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string line_directive(int line, const std::string& path) {
  return "\n#line " + std::to_string(line) + " " + quoted(path) + "\n";
}

bool inside(size_t pos, const text_range& r) { return pos >= r.begin && pos < r.end; }

bool within_any(const edit& e, const std::vector<text_range>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const text_range& r) { return inside(e.begin, r); });
}

// One file's text with its edits applied, the newlines an edit removes put back after it so that
// every line keeps its number.
struct writer {
  const std::string& text;
  const std::string& path;
  std::vector<edit> edits;  // in order, none inside another's replaced text
  std::string out;

  void copy(size_t from, size_t to) {
    size_t at = from;
    for (const edit& e : edits) {
      if (e.begin < from || e.begin >= to) continue;
      out.append(text, at, e.begin - at);
      out += e.text;
      const int lost = newlines(text, e.begin, e.end) - newlines(e.text, 0, e.text.size());
      if (lost > 0) out.append(static_cast<size_t>(lost), '\n');
      if (lost < 0) out += line_directive(line_at(text, e.end), path);
      at = e.end;
    }
    out.append(text, at, to - at);
  }
};

std::string arch_begin(int line, const std::string& path) {
  return "\n#define __CUDA_ARCH__ " + std::to_string(cuda_arch) + line_directive(line, path);
}

std::string arch_end(int line, const std::string& path) {
  return "\n#undef __CUDA_ARCH__" + line_directive(line, path);
}

// Where an edit goes among those at its offset (see edit_role).
bool placed_before(const edit& a, const edit& b) {
  if (a.begin != b.begin) return a.begin < b.begin;
  auto rank = [](edit_role r) { return r == edit_role::close ? 0 : r == edit_role::replace ? 1 : 2; };
  if (a.role != b.role) return rank(a.role) < rank(b.role);
  if (a.role == edit_role::close && a.span != b.span) return a.span < b.span;
  if (a.role == edit_role::open && a.span != b.span) return a.span > b.span;
  return a.end != b.end ? a.end < b.end : a.text < b.text;
}

bool same(const edit& a, const edit& b) {
  return a.begin == b.begin && a.end == b.end && a.text == b.text && a.role == b.role && a.span == b.span;
}

// Sorts edits and drops repeats (both passes see a namespace-scope declaration); fails on two
// different changes of overlapping text: an edit inside the text a replacement takes away.
bool ordered(std::vector<edit>* edits, const std::string& path, const std::string& text, std::string* error) {
  std::stable_sort(edits->begin(), edits->end(), placed_before);
  std::vector<edit> kept;
  size_t replaced_to = 0;  // the end of the text replaced so far
  for (const edit& e : *edits) {
    if (!kept.empty() && same(kept.back(), e)) continue;
    if (e.begin < replaced_to) {
      *error = path + ":" + std::to_string(line_at(text, e.begin)) +
               ": error: hostcu: two constructs it rewrites overlap here (a launch or shared declaration "
               "inside another's text)";
      return false;
    }
    replaced_to = std::max(replaced_to, e.end);
    kept.push_back(e);
  }
  *edits = std::move(kept);
  return true;
}

struct file_plan {
  std::vector<edit> host_edits;    // outside device bodies, and the host copies of dual bodies
  std::vector<edit> device_edits;  // inside device bodies, and the device copies of dual bodies
  std::vector<text_range> device_bodies;
  std::vector<text_range> dual_bodies;
  std::vector<include_site> includes;
};

bool changes_anything(const file_plan& p) {
  return !p.host_edits.empty() || !p.device_edits.empty() || !p.device_bodies.empty() || !p.dual_bodies.empty();
}

file_plan plan_for(const file_facts* h, const file_facts* d) {
  file_plan p;
  if (h != nullptr) {
    p.device_bodies = h->device_bodies;
    p.dual_bodies = h->dual_bodies;
    p.includes = h->includes;
    for (const edit& e : h->edits)
      if (!within_any(e, p.device_bodies)) p.host_edits.push_back(e);
  }
  if (d != nullptr) {
    for (const edit& e : d->edits)
      if (within_any(e, p.device_bodies) || within_any(e, p.dual_bodies)) p.device_edits.push_back(e);
    if (h == nullptr) p.includes = d->includes;
  }
  return p;
}

std::string header_name(const std::string& original, int n) {
  const size_t slash = original.find_last_of('/');
  return original.substr(slash == std::string::npos ? 0 : slash + 1) + "." + std::to_string(n) + ".h";
}

// Writes one prepared file: the includes of the source's files by absolute path, device bodies
// between a definition of __CUDA_ARCH__ and its removal, dual bodies twice under a run-time test.
bool write_file(const std::string& path, const std::string& text, file_plan plan,
                const std::map<std::string, std::string>& written_as, std::string* out, std::string* error) {
  std::vector<edit> includes;
  for (const include_site& site : plan.includes) {
    const auto moved = written_as.find(site.target);
    includes.push_back({site.begin, site.end, quoted(moved == written_as.end() ? site.target : moved->second)});
  }
  for (const edit& e : includes) {
    plan.host_edits.push_back(e);
    plan.device_edits.push_back(e);
  }
  if (!ordered(&plan.host_edits, path, text, error) || !ordered(&plan.device_edits, path, text, error)) return false;
  writer host{text, path, plan.host_edits, {}};
  writer device{text, path, plan.device_edits, {}};
  struct special {
    text_range body;
    bool dual;
  };
  std::vector<special> bodies;
  for (const text_range& r : plan.device_bodies) bodies.push_back({r, false});
  for (const text_range& r : plan.dual_bodies) bodies.push_back({r, true});
  std::sort(bodies.begin(), bodies.end(),
            [](const special& a, const special& b) { return a.body.begin < b.body.begin; });
  size_t at = 0;
  for (const special& s : bodies) {
    if (s.body.begin < at) continue;  // a body inside one already written (a device lambda in a kernel)
    host.copy(at, s.body.begin);
    const int first = line_at(text, s.body.begin);
    const int last = line_at(text, s.body.end);
    device.out.clear();
    device.copy(s.body.begin, s.body.end);
    if (s.dual) {
      host.out +=
          "{ if (::hostgpu::device_view())" + arch_begin(first, path) + device.out + arch_end(first, path) + "else ";
      host.copy(s.body.begin, s.body.end);
      host.out += " }" + line_directive(last, path);
    } else {
      host.out += arch_begin(first, path) + device.out + arch_end(last, path);
    }
    at = s.body.end;
  }
  host.copy(at, text.size());
  *out = std::move(host.out);
  return true;
}

}  // namespace

bool prepare(const std::string& main_file, const std::string& main_output, const std::string& header_dir,
             const facts& host, const facts& device, const std::map<std::string, std::string>& texts,
             std::vector<prepared_file>* out, std::string* error) {
  std::map<std::string, file_plan> plans;
  for (const auto& [path, text] : texts) {
    (void)text;
    const auto h = host.find(path);
    const auto d = device.find(path);
    plans[path] = plan_for(h == host.end() ? nullptr : &h->second, d == device.end() ? nullptr : &d->second);
  }
  std::set<std::string> chosen{main_file};
  for (const auto& [path, plan] : plans)
    if (changes_anything(plan)) chosen.insert(path);
  // A file that includes a prepared one is prepared too, to include it where it is written.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [path, plan] : plans) {
      if (chosen.count(path) != 0) continue;
      for (const include_site& site : plan.includes)
        if (chosen.count(site.target) != 0) {
          chosen.insert(path);
          grew = true;
          break;
        }
    }
  }
  std::map<std::string, std::string> written_as;
  int n = 0;
  for (const std::string& path : chosen)
    written_as[path] = path == main_file ? main_output : header_dir + "/" + header_name(path, n++);
  for (const std::string& path : chosen) {
    const auto text = texts.find(path);
    if (text == texts.end()) continue;
    prepared_file f{path, written_as[path], {}};
    if (!write_file(path, text->second, plans[path], written_as, &f.text, error)) return false;
    if (path == main_file)
      f.text = "#include <hostgpu/cuda_source.hpp>" + line_directive(1, path) + f.text;
    else
      f.text = line_directive(1, path).substr(1) + f.text;
    out->push_back(std::move(f));
  }
  return true;
}

}  // namespace hostcu
