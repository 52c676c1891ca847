# The documentation system: classes extend Docs and a module of docs_
# methods answering org-mode texts; Docs lists, searches and exports them,
# and DocsOrganizer turns the texts into the HTML pages the developer
# server serves (docs.html, samples.html).
module Docs
  DOCS_OWN_METHODS = %i[docs_all docs_classes docs_search docs_method_sort_order].freeze
  SEARCH_RESULTS_PATH = 'docs/search_results.txt'
  NO_RESULTS = '* No results found.'

  SEARCH_HELP = "* DOCS: ~docs_search~\n" \
                "Searches the documentation for words (every word must appear in a text).\n" \
                "#+begin_src ruby\n" \
                "  docs_search \"tick\"\n" \
                "  docs_search \"render target\"\n" \
                "  Kernel.docs_search { |text| text.include?(\"args.state\") }\n" \
                "#+end_src\n" \
                "The results are written to =docs/search_results.txt=.\n"

  def self.extended(klass)
    $docs_classes ||= []
    $docs_classes << klass unless $docs_classes.include?(klass)
  end

  # Engine version for the exported pages.
  def self.__version__
    FWX.const_defined?(:VERSION) ? FWX::VERSION : ''
  end

  def self.__runtime__
    $fwx
  end

  def self.__write_root__(path, text)
    ffi = FFI::File.new
    ffi.write_root(path, text)
  end

  def self.__read__(path)
    FFI::File.new.read(path)
  rescue Exception
    nil
  end

  # Listing ------------------------------------------------------------------

  # A documentation module may define docs_method_sort_order (the names in
  # the order to show them); Docs itself does not, so the module's answers
  # whichever way round the two were extended.

  def docs
    list = DocsOrganizer.find_docs_methods(self)
    text = "* DOCS: ~#{name}~\n"
    text += Kernel.__docs_introduction__ if equal?(Kernel)
    if list.empty?
      text += "~#{name}~ has no documentation methods yet.\n"
    else
      text += "Here are the documentation methods of ~#{name}~ (run one in the Console to read it):\n"
      list.each { |m| text += "- ~#{name}.#{m}~\n" }
    end
    text + "\nTo read all of them at once, run ~#{name}.docs_all~.\n"
  end

  def docs_all
    DocsOrganizer.find_docs_methods(self).map { |m| send(m).to_s }.join("\n")
  end

  def docs_classes
    text = "* DOCS: Documented classes\n"
    DocsOrganizer.sort_docs_classes($docs_classes || []).each { |k| text += "- ~#{k.name}.docs~\n" }
    text
  end

  # Searching ----------------------------------------------------------------

  # Entries: [class, method, text] for this class, or every documented
  # class when asked of Kernel.
  def __docs_entries__
    classes = equal?(Kernel) ? DocsOrganizer.sort_docs_classes($docs_classes || []) : [self]
    entries = []
    classes.each do |k|
      DocsOrganizer.find_docs_methods(k).each do |m|
        entries << [k, m, k.send(m).to_s]
      end
    end
    entries
  end

  # The results, also written to docs/search_results.txt (the console
  # points there after a wrong-arguments error).
  def __docs_search_results__(words = nil, &block)
    results = __docs_search__(words, &block)
    Docs.__write_root__(SEARCH_RESULTS_PATH, results) unless results == SEARCH_HELP
    results
  end

  # Every word (case ignored) in a text, and the block when one is given.
  def __docs_search__(words = nil, &block)
    terms = words.to_s.downcase.split(' ').reject(&:empty?)
    return SEARCH_HELP if terms.empty? && !block

    found = __docs_entries__.select do |(_k, _m, text)|
      lower = text.downcase
      terms.all? { |t| lower.include?(t) } && (!block || block.call(text))
    end
    return NO_RESULTS if found.empty?

    found.map do |(k, m, text)|
      # One top heading per result; the text's own headings move a level down.
      body = text.lines.map { |l| l.start_with?('*') ? "*#{l}" : l }.join
      "* DOCS: ~#{k.name}.#{m}~\n#{body.chomp}\n"
    end.join("\n")
  end

  def docs_search(words = nil, &block)
    results = __docs_search_results__(words, &block)
    return results if results == SEARCH_HELP

    if results == NO_RESULTS
      puts NO_RESULTS
    else
      puts results
      puts "* INFO: Search results have been written to #{SEARCH_RESULTS_PATH}."
    end
    nil
  end

  # Exporting ----------------------------------------------------------------

  def export_docs!(opts = {})
    return Docs.__export_all__(opts) if equal?(Kernel)

    file_path = "docs/static/#{name}.txt"
    text = docs_all
    Docs.__write_root__(file_path, text)
    # The text must convert as the whole export would: a broken block
    # leaves docs/static/parse_log.txt and raises here, not later.
    Docs.__docs_to_html__(text, title: name.to_s)
    puts "* INFO: Documentation for #{name} has been exported to #{file_path}."
    runtime = Docs.__runtime__
    if runtime && runtime.respond_to?(:console)
      base = runtime.respond_to?(:get_base_dir) ? runtime.get_base_dir : ''
      full = base.empty? ? file_path : "#{base}/#{file_path}"
      runtime.console.set_system_command(full)
    end
    file_path
  end

  def self.__export_all__(_opts = {})
    texts = DocsOrganizer.sort_docs_classes($docs_classes || []).map do |k|
      puts "* INFO: Retrieving docs for #{k.name}."
      [k.name.to_s, k.docs_all]
    end
    docs_text = texts.map { |(_, t)| t }.join("\n")
    samples_text = __read__('docs/static/samples.txt') || ''
    docs_html = __docs_to_html__(texts, title: 'Fenwhistle Docs')
    samples_html = __docs_to_html__(samples_text, title: 'Fenwhistle Samples')
    __write_root__('docs/static/docs.txt', docs_text)
    __write_root__('docs/static/docs.html', docs_html)
    __write_root__('docs/static/samples.txt', samples_text)
    __write_root__('docs/static/samples.html', samples_html)
    __write_root__('docs/version.txt', __version__)
    puts "* INFO: Documentation has been exported to =docs/static/docs.html= and =docs/static/samples.html=."
    nil
  end

  def self.__docs_to_html__(text, title: 'Fenwhistle Docs')
    DocsOrganizer.to_html(text, title: title)
  end
end

# Orders the documented classes and their methods, and converts org-mode
# texts to one HTML page.
class DocsOrganizer
  CLASS_ORDER = ['FWX::ReadMe', 'RuntimeDocs', 'FWX::Runtime', 'FWX::Args', 'FWX::Outputs', 'FWX::Inputs',
                 'FWX::Geometry', 'FWX::Layout', 'FWX::Grid', 'Array', 'Numeric', 'Kernel', 'FWX::Console',
                 'FWX::Recording', 'FWX::Tests', 'FWX::RemoteHotloadClient'].freeze
  PARSE_LOG_PATH = 'docs/static/parse_log.txt'

  class ParseError < StandardError; end

  def self.sort_docs_classes(classes)
    known = classes.select { |k| CLASS_ORDER.include?(k.name.to_s) }.sort_by { |k| CLASS_ORDER.index(k.name.to_s) }
    rest = (classes - known).sort_by { |k| k.name.to_s }
    known + rest
  end

  # Names beginning "docs_", the class's own order first.
  def self.find_docs_methods(klass)
    names = klass.methods
    all = names.select { |m| m.to_s.start_with?('docs_') } - Docs::DOCS_OWN_METHODS
    # Asked through the method list: some classes answer respond_to? themselves.
    order = names.include?(:docs_method_sort_order) ? klass.docs_method_sort_order : []
    ordered = order.select { |m| all.include?(m) }
    ordered + (all - ordered).sort_by(&:to_s)
  end

  def self.escape(s)
    out = ''
    s.to_s.each_char do |c|
      out << case c
             when '&' then '&amp;'
             when '<' then '&lt;'
             when '>' then '&gt;'
             when '"' then '&quot;'
             else c
             end
    end
    out
  end

  def self.heading_level(line)
    return 3 if line.start_with?('*** ')
    return 2 if line.start_with?('** ')
    return 1 if line.start_with?('* ')

    0
  end

  def self.list_item?(line)
    s = line.lstrip
    return :ul if s.start_with?('- ')

    digits = 0
    digits += 1 while digits < s.length && s[digits] >= '0' && s[digits] <= '9'
    digits > 0 && s[digits, 2] == '. ' ? :ol : nil
  end

  def self.src_begin?(line)
    line.strip.downcase.start_with?('#+begin_src')
  end

  def self.src_end?(line)
    line.strip.downcase.start_with?('#+end_src')
  end

  # The source blocks of a text: [language, code] pairs, the language
  # "text" when the block names none. An unclosed block is left out.
  def self.source_blocks(text)
    blocks = []
    current = nil
    text.to_s.split("\n").each do |line|
      if current
        if src_end?(line)
          blocks << [current[0], current[1].join("\n")]
          current = nil
        else
          current[1] << line
        end
      elsif src_begin?(line)
        current = [line.strip.split(' ')[1] || 'text', []]
      end
    end
    blocks
  end

  def self.__indent__(line)
    n = 0
    n += 1 while n < line.length && line[n] == ' '
    n
  end

  # Step 1: paragraphs and list items on one line each; source blocks,
  # headings and other "#+" lines as they are. Raises on an unclosed block.
  def self.join_lines(text, log, name = nil)
    out = []
    in_src = false
    src_start = 0
    item_indent = 0
    text.to_s.split("\n").each_with_index do |raw, i|
      line = raw.rstrip
      if in_src
        out << [:src, raw]
        if src_end?(line)
          in_src = false
          log << "line #{i + 1}: end of source block"
        end
      elsif src_begin?(line)
        in_src = true
        src_start = i + 1
        out << [:src, raw]
        log << "line #{i + 1}: source block"
      elsif line.strip.empty?
        out << [:blank, '']
      elsif heading_level(line) > 0
        out << [:heading, line]
        log << "line #{i + 1}: heading"
      elsif line.strip.start_with?('#+')
        out << [:meta, line]
      elsif list_item?(line)
        out << [list_item?(line), line.strip]
        item_indent = __indent__(line)
      elsif !out.empty? && (out[-1][0] == :para || (%i[ul ol].include?(out[-1][0]) && __indent__(line) > item_indent))
        # A list item goes on over the lines indented past its bullet; a
        # line back at the bullet's margin starts a paragraph.
        out[-1][1] = "#{out[-1][1]} #{line.strip}"
      else
        out << [:para, line.strip]
      end
    end
    if in_src
      where = name ? "line #{src_start} of the docs of #{name}" : "line #{src_start}"
      raise ParseError, "The source block that begins on #{where} is never closed (no #+end_src)."
    end

    out
  end

  # ~code~ and =file= inside a line; everything else escaped.
  def self.inline(text)
    out = ''
    i = 0
    n = text.length
    while i < n
      c = text[i]
      if (c == '~' || c == '=') && i + 1 < n && text[i + 1] != ' ' && (i == 0 || " (\"'[".include?(text[i - 1]))
        j = text.index(c, i + 1)
        closes = j && j > i + 1 && text[j - 1] != ' ' && (j + 1 >= n || " .,;:)!?'\"]".include?(text[j + 1]))
        if closes
          tag = c == '~' ? '<code>' : '<code class="file">'
          out << tag << escape(text[(i + 1)...j]) << '</code>'
          i = j + 1
          next
        end
      end
      out << escape(c)
      i += 1
    end
    out
  end

  def self.heading_id(text, used)
    base = ''
    text.downcase.each_char do |c|
      base << ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '-')
    end
    base = base.split('-').reject(&:empty?).join('-')
    base = 'section' if base.empty?
    id = base
    k = 2
    while used[id]
      id = "#{base}-#{k}"
      k += 1
    end
    used[id] = true
    id
  end

  def self.body_html(items, toc)
    html = ''
    used = {}
    list = nil
    src = nil
    items.each do |(kind, line)|
      if list && kind != list
        html << "</#{list}>\n"
        list = nil
      end
      case kind
      when :src
        if src.nil?
          lang = line.strip.split(' ')[1] || 'text'
          src = { lang: lang, lines: [] }
        elsif src_end?(line)
          code = src[:lines].join("\n")
          html << "<pre><code class=\"language-#{escape(src[:lang])}\">#{escape(code)}</code></pre>\n"
          src = nil
        else
          src[:lines] << line
        end
      when :heading
        level = heading_level(line)
        title = line[(level + 1)..-1].to_s.strip
        id = heading_id(title, used)
        toc << [level, id, title]
        html << "<h#{level} id=\"#{id}\">#{inline(title)}</h#{level}>\n"
      when :para
        html << "<p>#{inline(line)}</p>\n"
      when :ul, :ol
        unless list
          list = kind
          html << "<#{list}>\n"
        end
        s = line
        s = kind == :ul ? s[2..-1] : s[(s.index('. ') + 2)..-1]
        html << "<li>#{inline(s.to_s)}</li>\n"
      end
    end
    html << "</#{list}>\n" if list
    html
  end

  def self.toc_html(toc)
    return '' if toc.empty?

    html = "<nav id=\"table-of-contents\">\n<h1>Table of Contents</h1>\n<ul>\n"
    toc.each do |(level, id, title)|
      html << "<li class=\"toc-level-#{level}\"><a href=\"##{id}\">#{inline(title)}</a></li>\n"
    end
    html << "</ul>\n</nav>\n"
  end

  # Step 2: the page. The highlighter is inlined so the page works opened
  # from disk as well as from the developer server.
  # `text` is one text or a list of [name, text] pairs, each converted on
  # its own so that a block one class leaves open cannot swallow the next.
  def self.to_html(text, title: 'Fenwhistle Docs')
    log = []
    begin
      items = []
      parts = text.is_a?(Array) ? text : [[nil, text]]
      parts.each_with_index do |(name, part), k|
        log << "#{name}:" if name
        items << [:blank, ''] if k > 0
        items.concat(join_lines(part, log, name))
      end
      toc = []
      body = body_html(items, toc)
      script = Docs.__read__('docs/static/highlight.min.js')
      html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" \
             "<title>#{escape(title)}</title>\n" \
             "<link rel=\"stylesheet\" href=\"docs.css\">\n</head>\n<body>\n" \
             "#{toc_html(toc)}<main id=\"content\">\n#{body}</main>\n"
      html << "<script>\n#{script.gsub('</script') { '<\\/script' }}\n</script>\n" if script && !script.empty?
      html << "</body>\n</html>\n"
      html
    rescue Exception => e
      log << "* ERROR: #{e.class}: #{e}"
      Docs.__write_root__(PARSE_LOG_PATH, log.join("\n") + "\n")
      raise e.class, "* ERROR: Converting the documentation to HTML failed (see =#{PARSE_LOG_PATH}=).\n#{e}"
    end
  end
end

module Kernel
  def self.__docs_introduction__
    "The engine's documentation lives in documentation methods: each documented class has methods whose\n" \
      "names begin with ~docs_~ and answer a text. In the Console:\n" \
      "#+begin_src ruby\n" \
      "  docs_classes            # the documented classes\n" \
      "  FWX::Args.docs          # the documentation methods of one class\n" \
      "  docs_search \"tick\"      # search every text\n" \
      "  export_docs!            # write docs/static/docs.html\n" \
      "#+end_src\n"
  end
end
