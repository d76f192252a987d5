/*
 * Holds the style sheet and the script of the HTML report as two raw string constants, which the
 * page writer copies unchanged into its style and script elements. Both are tied to the markup:
 * the style sheet aligns and colours the records table by column position and by the row classes
 * h, f, m and d, and the script finds its elements by id. A change of columns, classes or ids in
 * the writer therefore has to be made here too. Neither text may contain its own closing tag,
 * which would end the element early.
 */
#include "report/html_assets.h"

namespace quindle {

// Plain ASCII, so that the bytes are the same whatever the compiler's source character set:
// other characters are CSS escapes ("\25B2") or JavaScript escapes ("\u2192").
const char* const HTML_STYLE = R"css(
:root{color-scheme:light dark;--bg:#fff;--fg:#1d2329;--mute:#5d6873;--line:#d9dee3;
--head:#f2f4f6;--held:#2e7d32;--found:#1565c0;--miss:#c5ccd3;--dup:#a15c00;--warn:#fff4e0}
@media (prefers-color-scheme:dark){:root{--bg:#15181b;--fg:#e3e6e9;--mute:#9ba5af;
--line:#2d3339;--head:#1e2327;--held:#67bb6b;--found:#66b3f5;--miss:#3b434b;--dup:#ffb650;
--warn:#2b2416}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:1200px;padding:1rem 1.25rem 3rem;background:var(--bg);
color:var(--fg);font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif}
h1{font-size:1.5rem;margin:.3rem 0}
h2{font-size:1.15rem;margin:2rem 0 .5rem;padding-bottom:.2rem;border-bottom:1px solid var(--line)}
a{color:var(--found)}
.meta,.note{color:var(--mute)}
.meta{margin:0 0 .8rem}
.warn{background:var(--warn);border-left:4px solid var(--dup);padding:.45rem .8rem}
.figs{display:flex;flex-wrap:wrap;gap:.4rem 1.6rem;margin:.6rem 0}
.figs div{min-width:5.5rem}
.figs b{display:block;font-size:1.45rem;font-variant-numeric:tabular-nums}
.figs span{color:var(--mute);font-size:.85rem}
.legend span{margin-right:1.2rem;white-space:nowrap}
.legend i{display:inline-block;width:.8em;height:.8em;margin-right:.3em;vertical-align:-.05em}
i.h{background:var(--held)}i.f{background:var(--found)}i.m{background:var(--miss)}
svg{display:block;width:100%;height:auto}
svg .h{fill:var(--held)}svg .f{fill:var(--found)}svg .m{fill:var(--miss)}
svg text{fill:var(--fg);font-size:12px}svg .ax{stroke:var(--line)}svg .t{fill:var(--mute)}
.bar{height:16px;margin:.4rem 0}
nav a{margin-right:1rem;white-space:nowrap}
table{border-collapse:collapse;width:100%}
th,td{padding:.2rem .45rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
td{overflow-wrap:anywhere}
th{background:var(--head);position:sticky;top:0}
th button{all:inherit;display:block;width:100%;border:0;cursor:pointer;padding:0}
th[aria-sort=ascending] button::after{content:" \25B2"}
th[aria-sort=descending] button::after{content:" \25BC"}
.rc{content-visibility:auto}
.rt table{table-layout:fixed}
.rh{position:sticky;top:0;z-index:1}
.rt th:nth-child(1),.rt td:nth-child(1){width:4.5em}
.rt th:nth-child(2),.rt td:nth-child(2){width:21%}
.rt th:nth-child(3),.rt td:nth-child(3){width:13%}
.rt th:nth-child(4),.rt td:nth-child(4){width:4.8em}
.rt th:nth-child(5),.rt td:nth-child(5){width:7%}
.rt th:nth-child(6),.rt td:nth-child(6){width:10%}
.rt th:nth-child(7),.rt td:nth-child(7){width:4.8em}
.rt th:nth-child(8),.rt td:nth-child(8){width:5.5em}
.num,.rt td:nth-child(1),.rt td:nth-child(4),.rt td:nth-child(7){text-align:right;
font-variant-numeric:tabular-nums}
.rt td:nth-child(2){font-weight:600}
.few .rc{content-visibility:visible}
tr.h td:nth-child(8){color:var(--held)}tr.f td:nth-child(8){color:var(--found)}
tr.m td:nth-child(8){color:var(--mute)}
.d td:nth-child(9){color:var(--dup)}
code{font:12px ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;word-break:break-all}
.controls{display:flex;flex-wrap:wrap;gap:.5rem 1.2rem;align-items:center;margin:.4rem 0}
input,select{font:inherit;color:inherit;background:var(--bg);border:1px solid var(--line);
padding:.15rem .35rem}
details{margin:.4rem 0}summary{cursor:pointer}
#selftest{white-space:pre-wrap}
@media print{:root{--bg:#fff;--fg:#000;--mute:#444;--line:#bbb;--head:#eee;--warn:#fff}
body{max-width:none;padding:0;font-size:10pt}.controls,nav,#selftest{display:none}
th,.rh{position:static}tr{break-inside:avoid}.rc{content-visibility:visible}svg,.bar{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)css";

// Rows of all parts are gathered into one array. sortBy orders it and deals it back in portions of
// the first part's size, so every part but the last must be equally long. Ties fall back on `qi`,
// the original position, in both directions; an empty numeric cell counts as -1 and sorts below 0.
// filter only sets `hidden` and leaves the order alone. The timing branch stands before the test
// for the table, so it also works on a page without records. The self-check sorts and filters the
// live table, then clears the filters and leaves the numbers ascending.
const char* const HTML_SCRIPT = R"js(
(function () {
  "use strict";
  // How long the page took to show, for measuring it: "#timing" writes the browser's figures.
  if (location.hash === "#timing") {
    addEventListener("load", function () {
      setTimeout(function () {
        var result = document.getElementById("selftest");
        var figures = performance.getEntriesByType("paint").map(function (p) {
          return p.name + " " + Math.round(p.startTime) + " ms";
        });
        var load = performance.getEntriesByType("navigation")[0];
        if (load) figures.push("load " + Math.round(load.loadEventStart) + " ms");
        result.textContent = "timing\n" + figures.join("\n") + "\n";
        result.hidden = false;
      }, 0);
    });
  }

  var root = document.getElementById("rt");
  if (!root) return;
  var parts = Array.prototype.slice.call(root.querySelectorAll(".rc tbody"));
  var rows = [];
  parts.forEach(function (part) { rows.push.apply(rows, Array.prototype.slice.call(part.rows)); });
  var perPart = parts.length ? parts[0].rows.length : 0;
  var heads = root.querySelector("thead").rows[0].cells;
  var query = document.getElementById("q");
  var status = document.getElementById("st");
  var shown = document.getElementById("shown");
  var sorted = -1, direction = 1, pending = 0;
  rows.forEach(function (r, i) { r.qi = i; });

  function key(r, column, numeric) {
    var cell = r.cells[column], t = cell ? cell.textContent : "";
    return numeric ? (t === "" ? -1 : Number(t)) : t.toLowerCase();
  }
  function sortBy(column, dir) {
    var numeric = heads[column].className.indexOf("num") >= 0;
    var keyed = rows.map(function (r) { return [key(r, column, numeric), r.qi, r]; });
    keyed.sort(function (a, b) {
      return a[0] < b[0] ? -dir : a[0] > b[0] ? dir : a[1] - b[1];
    });
    rows = keyed.map(function (k) { return k[2]; });
    parts.forEach(function (part, p) {
      var fragment = document.createDocumentFragment();
      rows.slice(p * perPart, (p + 1) * perPart).forEach(function (r) { fragment.appendChild(r); });
      part.appendChild(fragment);
    });
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute("aria-sort");
    heads[column].setAttribute("aria-sort", dir > 0 ? "ascending" : "descending");
    sorted = column;
    direction = dir;
  }
  // A row's cells, apart, so that a filter never matches across two of them.
  function text(r) {
    if (r.qt === undefined) {
      r.qt = Array.prototype.map.call(r.cells, function (c) { return c.textContent; })
                 .join("\n").toLowerCase();
    }
    return r.qt;
  }
  function wanted(r, which, needle) {
    var kind = r.className.charAt(0);
    if (which === "held" && kind !== "h" && kind !== "f") return false;
    if (which === "found" && kind !== "f") return false;
    if (which === "missing" && kind !== "m") return false;
    if (which === "dup" && r.className.indexOf("d") < 0) return false;
    return needle === "" || text(r).indexOf(needle) >= 0;
  }
  function filter() {
    var which = status.value, needle = query.value.trim().toLowerCase(), n = 0;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i], ok = wanted(r, which, needle);
      if (r.hidden === ok) r.hidden = !ok;
      if (ok) n++;
    }
    // A few rows are laid out at once: parts that hold fewer rows than they did keep no room.
    root.classList.toggle("few", n < 2000);
    shown.textContent = n === rows.length ? rows.length + " records"
                                          : n + " of " + rows.length + " records shown";
    return n;
  }

  Array.prototype.forEach.call(heads, function (th, column) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = th.textContent;
    button.title = "Sort by this column";
    th.textContent = "";
    th.appendChild(button);
    button.addEventListener("click", function () {
      sortBy(column, sorted === column ? -direction : 1);
    });
  });
  query.addEventListener("input", function () {
    if (!pending) pending = requestAnimationFrame(function () { pending = 0; filter(); });
  });
  status.addEventListener("change", filter);
  document.getElementById("controls").hidden = false;
  filter();

  // The self-check: the totals the page shows against its rows, a sort, the filters.
  function ascii(s) {
    return JSON.stringify(s).replace(/[^\x20-\x7e]/g, function (c) {
      return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
    });
  }
  function selftest() {
    var lines = [], failures = [];
    function check(what, shownValue, counted) {
      if (shownValue !== counted) failures.push(what + " shows " + shownValue + ", rows " + counted);
    }
    function figure(id) {
      var e = document.getElementById(id);
      return e ? Number(e.textContent) : -1;
    }
    function visible() { return rows.filter(function (r) { return !r.hidden; }); }
    function inOrder(column, dir) {
      var numeric = heads[column].className.indexOf("num") >= 0;
      for (var i = 1; i < rows.length; i++) {
        var a = key(rows[i - 1], column, numeric), b = key(rows[i], column, numeric);
        if (dir > 0 ? a > b : a < b) return false;
      }
      return true;
    }
    var count = { h: 0, f: 0, m: 0, d: 0 };
    rows.forEach(function (r) {
      count[r.className.charAt(0)]++;
      if (r.className.indexOf("d") >= 0) count.d++;
    });
    check("records", figure("n-records"), rows.length);
    check("held", figure("n-held"), count.h + count.f);
    check("held before", figure("n-before"), count.h);
    check("found", figure("n-found"), count.f);
    check("missing", figure("n-missing"), count.m);
    check("with duplicates", figure("n-dup"), count.d);
    lines.push("records " + rows.length + " held " + (count.h + count.f) + " found " + count.f +
               " missing " + count.m + " duplicates " + count.d);
    if (rows.length) lines.push("first title " + ascii(rows[0].cells[1].textContent));
    sortBy(1, 1);
    if (!inOrder(1, 1)) failures.push("titles not ascending");
    sortBy(0, -1);
    if (!inOrder(0, -1)) failures.push("numbers not descending");
    lines.push("sorted by number descending, first " + (rows.length ? key(rows[0], 0, true) : "-"));
    sortBy(0, 1);
    status.value = "missing";
    var n = filter();
    check("missing filter", n, count.m);
    if (visible().some(function (r) { return r.className.charAt(0) !== "m"; }))
      failures.push("missing filter shows a held record");
    status.value = "dup";
    check("duplicate filter", filter(), count.d);
    status.value = "";
    var needle = rows.length ? rows[rows.length - 1].cells[1].textContent.slice(0, 12) : "";
    query.value = needle;
    n = filter();
    if (needle && (n < 1 || visible().some(function (r) {
          return text(r).indexOf(needle.trim().toLowerCase()) < 0; })))
      failures.push("text filter " + ascii(needle) + " shows " + n);
    lines.push("filter missing " + count.m + ", duplicates " + count.d + ", text " + ascii(needle) +
               " " + n);
    query.value = "";
    filter();
    var result = document.getElementById("selftest");
    result.textContent = (failures.length ? "selftest FAILED: " + failures.join("; ")
                                          : "selftest ok") + "\n" + lines.join("\n") + "\n";
    result.hidden = false;
  }
  if (location.hash === "#selftest") selftest();
})();
)js";

}  // namespace quindle
