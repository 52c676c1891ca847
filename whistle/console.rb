# The developer console: a panel over the game holding the log, a prompt
# that evaluates Ruby in the game, the command history kept on disk and
# short toast messages. Drawing, keys and the menu build on this.
module FWX
  module ConsoleDeprecated
    def addtext(*)
      raise "* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n"
    end

    def addsprite(*)
      raise "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"
    end
  end

  class Console
    include ConsoleDeprecated

    class Color
      def initialize(color)
        @color = color.to_a.dup
        @color << 255 if @color.length < 4
      end

      def mult_alpha(m)
        r, g, b, a = @color
        Color.new([r, g, b, (a.to_f * m).to_i])
      end

      def to_a
        @color.dup
      end

      def to_h
        { r: @color[0], g: @color[1], b: @color[2], a: @color[3] }
      end

      def to_s
        "FWX::Console::Color #{to_h}"
      end
    end

    COLOR_NAMES = %i[background spam text warn error header code comment debug unfiltered].freeze
    TOGGLE_KEYS = %i[backtick tilde superscript_two section_sign ordinal_indicator circumflex].freeze
    QUIT_WORDS = ['quit', ':wq', ':q!', ':q', ':wqa'].freeze
    PUBLISH_PREFIXES = ['./fenwhistle-publish', '.\\fenwhistle-publish', 'fenwhistle-publish'].freeze
    PUBLISH_ADVICE = "* INFO:\nIt looks like you are trying to publish your game. The fenwhistle-publish\n" \
                     "command must be run from your terminal (not the Fenwhistle Console).\n"
    FATAL_TEXT = '* FATAL: The FWX::Console console threw an unhandled exception and has been reset. ' \
                 'You should report this exception (along with reproduction steps) to Fenwhistle.'
    TOAST_SECONDS = 5
    PATH_SAFE_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._~-'
    TICKS_PER_SECOND = 60

    attr_accessor :show_reason, :log, :logo, :animation_duration, :max_log_lines, :max_history,
                  :last_command_errored, :last_command, :shown_at, :archived_log, :last_log_lines,
                  :last_log_lines_count, :suppress_left_arrow_behavior, :command_set_at, :toast_ids, :bottom,
                  :font_style, :menu, :toggled_at
    attr_reader :history
    COLOR_NAMES.each { |n| attr_reader :"#{n}_color" }
    attr_reader :header_color_2, :header_color_3, :cursor_color

    def initialize
      @font_style = FontStyle.new(font: 'font.ttf', size_enum: -2, line_height: 1.1)
      @menu = Console.const_defined?(:Menu) ? Console.const_get(:Menu).new(self) : nil
      @disabled = false
      @visible = false
      @log_offset = 0
      @log = ['Console ready.']
      @archived_log = []
      @max_log_lines = 1000
      @max_history = 5000
      @history = []
      @history_index = -1
      @typed_before_browsing = ''
      @logo = 'console-logo.png'
      @history_fname = 'logs/console_history.txt'
      @animation_duration = 60
      @shown_at = -1
      @toast_ids = []
      @primitive_queue = []
      @clear_log_queue = []
      @last_log_lines = nil
      @last_log_lines_count = 1
      @toggled_at = nil
      @command_set_at = nil
      @last_command_errored = false
      @background_color = Color.new([0, 0, 0])
      @header_color = Color.new([94, 170, 248])
      @header_color_2 = Color.new([216, 95, 135])
      @header_color_3 = Color.new([214, 134, 214])
      @code_color = Color.new([210, 168, 255])
      @comment_color = Color.new([0, 200, 100])
      @spam_color = Color.new([160, 160, 160])
      @debug_color = Color.new([0, 255, 0])
      @text_color = Color.new([232, 232, 232])
      @warn_color = Color.new([255, 255, 0])
      @error_color = Color.new([255, 80, 80])
      @unfiltered_color = Color.new([0, 255, 255])
      @cursor_color = Color.new([187, 21, 6])
      load_history
    end

    COLOR_NAMES.each do |n|
      define_method(:"#{n}_color=") { |value| instance_variable_set(:"@#{n}_color", __color_from__(value, n)) }
    end

    def __color_from__(value, name)
      return value if value.is_a?(Color)
      return Color.new(value) if value.is_a?(Array) && value.length == 3 && value.all? { |v| v.is_a?(Numeric) }
      if value.is_a?(Hash) && %i[r g b].all? { |k| value[k].is_a?(Numeric) }
        return Color.new([value[:r], value[:g], value[:b]])
      end

      raise <<~S
        * ERROR: Invalid argument #{value} for ~Console##{name}_color=~
        The following are valid ways to set a color:
        #+begin_src ruby
          $fwx.console.#{name}_color = [255, 255, 255]
          $fwx.console.#{name}_color = { r: 255, g: 255, b: 255 }
          $fwx.console.#{name}_color = FWX::Console::Color.new([255, 255, 255])
        #+end_src
      S
    end

    def __now__
      Kernel.global_tick_count
    end

    # The prompt.

    def console_text_width
      @console_text_width ||= begin
        width = $fwx && $fwx.respond_to?(:logical_width) ? $fwx.logical_width.to_i : 1280
        w = ((width - 20).idiv(@font_style.letter_size[0].to_i.clamp(1, 1_000_000)))
        w < 1 ? 1 : w
      end
    end

    def prompt
      @prompt ||= Prompt.new(font_style: @font_style, text: '-> ', console_text_width: console_text_width)
    end

    def current_input_str
      prompt.current_input_str
    end

    def current_input_str=(str)
      prompt.current_input_str = str
    end

    # Log.

    def add_text(obj, loglevel = -1)
      level = loglevel.to_i.clamp(-1, 5)
      text = obj.to_s
      level = 2 if level == -1 && text.start_with?('!c!')
      text = text[4..-1].to_s if text.start_with?('!c!') && '012345'.include?(text[3].to_s) && text.length > 3
      pieces = []
      text.each_line do |line|
        line = line.chomp
        wrapped = line.empty? ? [''] : line.wrapped_lines(console_text_width).map { |l| l.chomp }
        wrapped.each { |piece| pieces << (level == -1 ? piece : "!c!#{level}#{piece}") }
      end
      pieces << (level == -1 ? '' : "!c!#{level}") if pieces.empty?

      if @last_log_lines && !pieces.empty? && pieces == @last_log_lines && @log.length >= pieces.length
        @last_log_lines_count += 1
        pieces.length.times { @log.pop }
        pieces[0..-2].each { |p| @log << p }
        @log << "#{pieces[-1]} (#{@last_log_lines_count})"
      else
        pieces.each do |p|
          @log.shift if @log.length > @max_log_lines
          @log << p
        end
        @last_log_lines_count = 1
      end
      @last_log_lines = pieces
      nil
    end

    def add_sprite(hash)
      hash[:id] ||= :"id_#{hash[:path]}_#{Time.now.to_i}"
      i = @log.length - 1
      i -= 1 while i >= 0 && !@log[i].is_a?(Hash)
      if i >= 0 && @log[i][:id] == hash[:id]
        @log[i] = hash
      else
        @log.shift if @log.length > @max_log_lines
        @log << hash
      end
      @last_log_lines = nil
      nil
    end

    def add_primitive(obj, global_at: nil)
      @primitive_queue << { obj: obj, global_at: global_at || __now__ }
      nil
    end

    def clear_logs(global_at: nil)
      @clear_log_queue << (global_at || __now__)
      nil
    end

    def clear
      @log.clear
      @archived_log.clear
      @last_log_lines = nil
      @log_offset = 0
      prompt.clear
      :console_silent_eval
    end

    def __archive_log__
      @archived_log.concat(@log.reject { |e| e.is_a?(Hash) })
      @archived_log.shift(@archived_log.length - @max_log_lines) if @archived_log.length > @max_log_lines
      @log.clear
      @last_log_lines = nil
      @log_offset = 0
    end

    # Scrolling.

    def __page_lines__
      h = $args && $args.respond_to?(:grid) ? $args.grid.h.to_i : 720
      ((h - 4).idiv(@font_style.line_height_px.to_i.clamp(1, 1_000_000)))
    end

    def __scroll__(lines)
      @log_offset = (@log_offset + lines).clamp(0, @log.length)
    end

    def scroll_to_bottom
      @log_offset = 0
    end

    def scroll_up_full
      __scroll__(__page_lines__)
    end

    def scroll_up_half
      __scroll__(__page_lines__.idiv(2))
    end

    def scroll_down_full
      __scroll__(-__page_lines__)
    end

    def scroll_down_half
      __scroll__(-__page_lines__.idiv(2))
    end

    # Show and hide.

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def disabled?
      @disabled
    end

    def slide_progress
      return 0 if @toggled_at.nil?

      Easing.smooth_stop(start_at: @toggled_at, tick_count: __now__, duration: @animation_duration, power: 5,
                         flip: !@visible)
    end

    def ready?
      visible? && slide_progress >= 1
    end

    def show(reason = nil)
      return nil if @disabled

      @shown_at = __now__
      @show_reason = reason
      toggle if hidden?
      nil
    end
    alias open show

    def hide
      return nil unless visible?

      $fwx.hide_cursor if @cursor_hidden_before_show && $fwx.respond_to?(:hide_cursor)
      toggle
      __archive_log__
      @show_reason = nil
      clear_toast
      nil
    end
    alias close hide

    def toggle
      unless @visible
        cursor = $fwx.respond_to?(:cursor_shown?) ? $fwx.cursor_shown? : true
        @cursor_hidden_before_show = !cursor
        $fwx.show_cursor if $fwx.respond_to?(:show_cursor)
      end
      @visible = !@visible
      @toggled_at = __now__
      nil
    end

    def disable
      hide
      @disabled = true
      nil
    end

    def enable
      @disabled = false
      nil
    end

    def console_toggle_keys
      TOGGLE_KEYS
    end

    def console_toggle_key_down?(args)
      kd = args.inputs.keyboard.key_down
      TOGGLE_KEYS.any? { |k| kd.respond_to?(k) && kd.send(k) }
    rescue StandardError
      false
    end

    # Tick.

    def tick(args)
      if @disabled
        if !@disabled_notified && console_toggle_key_down?(args)
          @disabled_notified = true
          args.fwx.notify!('Console is currently disabled (this message will not show up in a production build).')
        end
        return
      end
      render(args)
      process_inputs(args)
      return if @toggled_at.nil? || slide_progress <= 0 || @disabled || !@visible

      calc(args)
      prompt.tick
      now = __now__
      due, @primitive_queue = @primitive_queue.partition { |q| q[:global_at] <= now }
      due.each { |q| q[:obj].is_a?(Hash) ? add_sprite(q[:obj]) : add_text(q[:obj]) }
      unless @clear_log_queue.select { |t| t <= now }.empty?
        @log.clear
        @archived_log.clear
        @last_log_lines = nil
        @clear_log_queue.reject! { |t| t <= now }
      end
      @menu.tick(args) if @menu && @menu.respond_to?(:tick)
    rescue Exception => e
      text = "#{FATAL_TEXT}\n#{e}\n#{e.__backtrace_to_org__}"
      @primitive_queue.clear
      begin
        puts text
      rescue Exception
        nil
      end
      @disabled = true
      @visible = false
      __puts__("#{e}\n#{FATAL_TEXT}")
    end

    # Drawing comes with the panel's own issue; nothing to draw yet.
    def render(args); end

    def process_inputs(args)
      return unless console_toggle_key_down?(args)

      args.inputs.text.clear if args.inputs.respond_to?(:text) && args.inputs.text.respond_to?(:clear)
      toggle
      args.inputs.keyboard.clear if hidden? && args.inputs.keyboard.respond_to?(:clear)
    end

    def calc(args)
      now = __now__
      hide if @toast_until && now >= @toast_until
      if (@show_reason == :exception || @show_reason == :exception_on_load) && !$fwx.paused
        hide
      end
      clear_toast if __files_reloaded__
    end

    # Answers whether files reloaded since the last look; the toast ids are
    # forgotten then. Also asked by a toast: a reload while the console was
    # hidden (when calc does not run) must free the ids as well.
    def __files_reloaded__
      reloaded = $fwx.respond_to?(:files_reloaded) ? $fwx.files_reloaded.to_a.length : 0
      changed = !@reload_count_seen.nil? && reloaded != @reload_count_seen
      @reload_count_seen = reloaded
      @toast_ids.clear if changed
      changed
    end

    # Toasts.

    def toast(id, *messages)
      toast_extended(id, nil, *messages)
    end

    def perma_toast(id, *messages)
      toast_extended(id, 600, *messages)
    end

    def toast_extended(id, duration, *messages)
      unless id.is_a?(Symbol)
        raise <<~S
          * ERROR: ~Console#toast~ was given an id of #{id.inspect}.
          The signature is:
          #+begin_src ruby
            toast id, *messages
          #+end_src
          The id must be a Symbol, for example:
          #+begin_src ruby
            $fwx.console.toast :hello, "Hello World"
          #+end_src
          Toasts hide after 5 seconds; use ~perma_toast~ to keep one up longer.
        S
      end
      __files_reloaded__
      return nil if __toast_showing__ || @toast_ids.include?(id)

      now = __now__
      @toast_at = now
      unless @perma_toast_hint_logged
        @perma_toast_hint_logged = true
        log_info 'Use console.perma_toast to show the toast for longer.'
      end
      add_text("* toast :#{id}")
      puts "* TOAST: :#{id}"
      lines = 0
      messages.each do |m|
        add_text("** #{m}")
        puts "** #{m}"
        lines += "** #{m}".wrapped_lines(console_text_width).length
      end
      show(:toast)
      seconds = duration.nil? ? TOAST_SECONDS + lines : duration
      @toast_until = (@toast_until && @toast_until > now ? @toast_until : now) + (seconds * TICKS_PER_SECOND).to_i
      @toast_ids << id
      # Showing again for the prompt keeps the toast's reason.
      set_command('$fwx.console.hide', :toast)
      nil
    end

    def __toast_showing__
      !@toast_until.nil? && __now__ < @toast_until
    end

    def clear_toast
      @toast_at = nil
      @toast_until = nil
    end

    def currently_toasting?
      visible? && @show_reason == :toast && !@toast_at.nil? && __now__ - @toast_at < TOAST_SECONDS * TICKS_PER_SECOND
    end

    # History.

    def load_history
      @history = []
      ffi = $fwx && $fwx.respond_to?(:ffi_file) ? $fwx.ffi_file : nil
      text = ffi ? ffi.read(@history_fname) : nil
      return nil if text.nil?

      # The file is oldest first; the newest commands are the ones kept.
      text.split("\n").reverse_each do |line|
        next if line.strip.empty?
        break if @history.length >= @max_history

        @history << line
      end
      @history.uniq!
      nil
    end

    def save_history
      ffi = $fwx && $fwx.respond_to?(:ffi_file) ? $fwx.ffi_file : nil
      return nil unless ffi

      ffi.write_root(@history_fname, @history.reverse.map { |c| c.gsub("\n", ' ') }.join("\n") + "\n")
      nil
    end

    def history_back
      return nil if @history.empty?

      @typed_before_browsing = current_input_str.dup if @history_index == -1
      @history_index = (@history_index + 1).clamp(0, @history.length - 1)
      prompt.current_input_str = @history[@history_index].dup
    end

    def history_forward
      return nil if @history_index == -1

      @history_index -= 1
      prompt.current_input_str = @history_index == -1 ? @typed_before_browsing.dup : @history[@history_index].dup
    end

    def __leave_history__
      @history_index = -1
      @typed_before_browsing = ''
    end

    def set_command_extended(command: "puts 'Hello World'", histories: [], show_reason: nil, force: false)
      histories.reverse_each { |h| @history.unshift(h) }
      now = __now__
      if force || @command_set_at != now
        @command_set_at = now
        prompt.current_input_str = command
        __leave_history__
      elsif @history.first != command
        @history.unshift(command)
      end
      @history.pop while @history.length > @max_history
      save_history
      nil
    end

    def set_command(command, show_reason = nil)
      set_command_extended(command: command, show_reason: show_reason)
      show(show_reason)
    end

    def set_command_silent(command, show_reason = nil)
      set_command_extended(command: command, show_reason: show_reason)
    end

    def set_command_with_history(command, histories, show_reason = nil)
      set_command_extended(command: command, histories: histories, show_reason: show_reason)
      show(show_reason)
    end

    def set_command_with_history_silent(command, histories, show_reason = nil)
      set_command_extended(command: command, histories: histories, show_reason: show_reason)
    end

    def __platform__
      $fwx.respond_to?(:platform) ? $fwx.platform : nil
    end

    # Opening a path: on Linux through the browser service with the path
    # percent-encoded, so no character of it becomes Ruby or shell syntax.
    def set_system_command(command, show_reason = nil)
      text = case system_command
             when 'openurl' then "$fwx.openurl \"file://#{__percent_encode_path__(command.to_s)}\""
             else "$fwx.system \"#{system_command} #{command}\""
             end
      set_command_silent(text, show_reason)
    end

    def system_command
      case __platform__
      when 'Mac OS X' then 'open'
      when 'Linux' then 'openurl'
      else 'start'
      end
    end

    def __percent_encode_path__(path)
      out = ''
      path.each_byte do |b|
        c = b.chr
        out << (PATH_SAFE_CHARS.include?(c) ? c : format('%%%02X', b))
      end
      out
    end

    # Evaluation.

    def eval_the_set_command
      cmd = current_input_str.to_s.strip
      return nil if cmd.empty?

      scroll_to_bottom
      prompt.clear
      @history.pop while @history.length >= @max_history
      @history.unshift(cmd)
      __leave_history__
      if QUIT_WORDS.include?(cmd)
        $fwx.request_quit
      elsif PUBLISH_PREFIXES.any? { |p| cmd.start_with?(p) }
        puts "-> #{cmd}"
        puts PUBLISH_ADVICE
      else
        puts "-> #{cmd}"
        @last_command = cmd
        result = ConsoleEvaluator.evaluate(cmd)
        if result.nil?
          puts '=> nil'
        elsif result == :console_silent_eval
          nil
        elsif result.is_a?(String) && result.start_with?('*') && cmd.include?('docs')
          puts "=>\n#{result}"
        else
          puts "=> #{result.inspect}"
        end
        @last_command_errored = false
      end
      nil
    rescue Exception => e
      try_search_docs(e)
      first = (e.backtrace || []).first.to_s
      if first.include?('(eval)')
        puts "* EXCEPTION: #{e}"
      else
        puts "* EXCEPTION: #{e}\n#{e.__backtrace_to_org__}"
      end
      nil
    end

    def try_search_docs(exception)
      @last_command_errored = true
      message = exception.to_s
      return nil unless message.include?('wrong number of arguments')

      name = message.split(':', 2)[0].to_s.delete("'")
      return nil if name.include?(' ') || name.empty?

      results = Kernel.__docs_search_results__(name)
      return nil if results.to_s.strip == '* No results found.'

      puts results
      n = results.to_s.lines.count { |l| l.start_with?('* ') }
      puts "* INFO: #{n} matches(s) found in DOCS for ~#{name}~ (see above).\n" \
           "You can search the documentation yourself using the following command in the Console:\n" \
           "#+begin_src ruby\n  docs_search \"#{name}\"\n#+end_src\n"
      unless @docs_seen_note_printed
        @docs_seen_note_printed = true
        puts 'The search results above has been seen in logs/puts.txt and docs/search_results.txt.'
      end
      nil
    rescue Exception => se
      puts "* FATAL: ~FWX::Console#try_search_docs~\nThere was an exception searching for docs " \
           "(~FWX::Console#try_search_docs~). You might want to let Fenwhistle know about this.\n" \
           "** INNER EXCEPTION\n#{se}\n"
      nil
    end
  end
end
