/* The page's table of contents, for pkgdown's "On this page" sidebar.
 *
 * pkgdown.js calls Toc.init({$nav, $scope}), the interface of bootstrap-toc,
 * which is published on no package registry that this project uses; this is
 * a small implementation of the same interface. The top level is the highest
 * heading level that occurs more than once in the scope; headings one level
 * below it are nested under the heading before them. Headings marked
 * data-toc-skip are left out; headings without an id get one from their
 * text. Output: <ul class="nav navbar-nav"> of <li><a class="nav-link">,
 * which pkgdown's stylesheet and Bootstrap's scrollspy expect. */
(function ($) {
  "use strict";

  function headingLevel(el) {
    return parseInt(el.tagName.charAt(1), 10);
  }

  function anchorFor(el) {
    if (el.id) return el.id;
    var base = $(el).text().trim().toLowerCase().replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || el.tagName.toLowerCase();
    var id = base;
    for (var i = 1; document.getElementById(id); i++) id = base + "-" + i;
    el.id = id;
    return id;
  }

  function navList() {
    return $('<ul class="nav navbar-nav"></ul>');
  }

  function navItem(el) {
    var $a = $('<a class="nav-link"></a>')
      .attr("href", "#" + anchorFor(el))
      .text($(el).data("toc-text") || $(el).text());
    return $("<li></li>").append($a);
  }

  window.Toc = {
    init: function (opts) {
      if (opts.jquery) opts = { $nav: opts };
      var $scope = (opts.$scope || $(document.body)).filter(":not([data-toc-skip])");
      var $nav = opts.$nav;
      if (!$nav.length) return;
      $nav.attr("data-toggle", "toc");

      var top = 1;
      for (var level = 1; level <= 6; level++) {
        if ($scope.filter("h" + level).length > 1) { top = level; break; }
      }
      var $headings = $scope.filter("h" + top + ", h" + (top + 1));

      var $top = navList().appendTo($nav);
      var $context = $top, $previous = null;
      $headings.each(function () {
        var $item = navItem(this);
        if (headingLevel(this) === top) {
          $context = $top;
        } else if ($previous && $context === $top) {
          $context = navList().appendTo($previous);
        }
        $context.append($item);
        $previous = $item;
      });
    }
  };
})(window.jQuery);
