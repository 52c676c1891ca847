# Method-name hints and source search: similar names for a missing method
# (the method-missing report lists them) and the lines of the game's sources
# that mention a word. They only read. Simulation thread only.
module FWX
  class Runtime
    GREP_SOURCE_FILES = ['app/main.rb', 'app/tests.rb', 'app/test.rb'].freeze

    GREP_SOURCE_HELP = "* INFO - You can run the same search again yourself.\n" \
                       "Put the following in app/repl.rb and save it:\n" \
                       "#+begin_src ruby\n" \
                       "  repl do\n" \
                       "    puts $fwx.grep_source(%s)\n" \
                       "  end\n" \
                       "#+end_src\n" \
                       "Or open the console with the key left of 1 (backtick or tilde on most keyboards)\n" \
                       "and type:\n" \
                       "#+begin_src ruby\n" \
                       "  $fwx.grep_source(%s)\n" \
                       "#+end_src\n"

    # The instance's methods that begin with the name, sorted; when none
    # do, the same for the name less its last character, down to four.
    def grep_did_you_mean_recommendations(instance, method)
      __grep_recommend__(__grep_methods_of__(instance), method.to_s)
    end

    def grep_did_you_mean(instance, method, prefix = '', delimeter = ', ', take: nil)
      methods = __grep_methods_of__(instance)
      names = [__grep_recommend__(methods, method.to_s)]
      method.to_s.split('_').each { |part| names << __grep_recommend__(methods, part) }
      names = names.flatten.uniq
      names = names.take(take) if take
      return '' if names.empty?

      text = "Here's a list of methods that kind of look like :#{method}.\n"
      text += names.map { |n| "#{prefix}:#{n}" }.join(delimeter)
      text.strip
    end

    # Pairs of a search word and a recommendation (a bare word has none).
    def grep_source(*pairs)
      if pairs.empty?
        return "No search parameters were provided. The request to search came from #{self.class} with value #{self}."
      end

      files = (GREP_SOURCE_FILES + (@required_files || []).map(&:to_s)).uniq
      hits = files.flat_map { |file| grep_source_file(file, *pairs) }.uniq
      text = "Here is a search of the source code:\n\n#{hits.join("\n")}\n\n"
      unless @grep_source_help_shown
        @grep_source_help_shown = true
        arguments = pairs.map(&:inspect).join(', ')
        text += format(GREP_SOURCE_HELP, arguments, arguments)
      end
      text
    end

    def grep_source_file(file, *pairs)
      file = file.to_s
      return [] unless file.end_with?('.rb')

      source = __grep_read_source__(file)
      return [] unless source

      hits = []
      number = 0
      source.split("\n").each do |raw|
        number += 1
        line = __grep_squeeze_blanks__(raw)
        pairs.each do |pair|
          word, recommendation = pair.is_a?(Array) ? pair : [pair, nil]
          word = word.to_s
          next if ignore_search_term?(word)
          next unless line.include?(word)

          hit = "#{file}, line #{number}: #{line.strip}"
          hit += "\n  recommendation: #{recommendation} (#{word}, #{number})" if recommendation
          hits << hit unless hits.include?(hit)
        end
      end
      hits
    end

    # Words the search skips: shorter than three characters, or "state"
    # (every game mentions it on most lines) with or without dots.
    def ignore_search_term?(word)
      word = word.to_s
      word.length < 3 || word.delete('.') == 'state'
    end

    def __grep_methods_of__(instance)
      instance.methods.sort_by(&:to_s)
    rescue Exception
      []
    end

    # `methods` sorted; the names among them that begin with `name`.
    def __grep_recommend__(methods, name)
      while name.length > 3
        found = methods.select { |m| m.to_s.start_with?(name) }
        return found unless found.empty?

        name = name[0..-2]
      end
      []
    end

    # Only through the virtual file system, and never above the game.
    def __grep_read_source__(file)
      return nil if file.split('/').include?('..')

      read_file(file)
    rescue Exception
      nil
    end

    # Runs of blanks read as one, so indented and aligned code matches.
    def __grep_squeeze_blanks__(line)
      out = ''.dup
      previous_blank = false
      line.each_char do |c|
        blank = c == ' '
        out << c unless blank && previous_blank
        previous_blank = blank
      end
      out
    end
  end
end
