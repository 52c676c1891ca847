# The developer console: a panel over the game holding the log, a prompt
# that evaluates Ruby in the game, the command history kept on disk, short
# toast messages and a button menu. It draws into outputs.reserved and,
# while open, takes the keyboard from the game. Simulation thread only.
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
    # Levels whose prefix alone picks the colour; info goes by the markers.
    LEVEL_COLOR_NAMES = { 0 => :spam, 1 => :debug, 3 => :warn, 4 => :error, 5 => :unfiltered }.freeze
    ERROR_MARKERS = ['exception:', 'error:', 'undefined method', 'failed', 'syntax error', 'deprecated',
                     'exception possibly', 'exception thrown'].freeze
    SUBDUED_INFO_MARKERS = ['reloaded', 'exported the', '~require~'].freeze
    HINT_COLOR = [80, 80, 80].freeze
    # Right-aligned, this far above the panel's bottom.
    HINTS = [[35, 'Press CTRL+g or ESCAPE to clear the prompt.'],
             [60, 'Press SHIFT+CTRL+r to hard reboot your game.'],
             [85, 'Press CTRL+r to soft reset your game.']].freeze
    WHEEL_FRICTION = 0.7
    WHEEL_STOP = 0.01

    attr_accessor :show_reason, :log, :logo, :animation_duration, :max_log_lines, :max_history,
                  :last_command_errored, :last_command, :shown_at, :archived_log, :last_log_lines,
                  :last_log_lines_count, :suppress_left_arrow_behavior, :command_set_at, :toast_ids, :bottom,
                  :font_style, :menu, :toggled_at
    attr_reader :history

    EXCEPTION_REASONS = [:exception, :exception_on_load].freeze
    COLOR_NAMES.each { |n| attr_reader :"#{n}_color" }
    attr_reader :header_color_2, :header_color_3, :cursor_color

    def initialize
      @font_style = FontStyle.new(font: 'font.ttf', size_enum: -2, line_height: 1.1)
      @menu = Menu.new(self)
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
      @wheel_inertia = 0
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
        # The letter width has a fraction (15.28): dividing by its whole part overshoots the window.
        letter_w = @font_style.letter_size[0].to_f
        w = letter_w > 0 ? ((width - 20) / letter_w).floor : width - 20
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
        wrapped = line.empty? ? [''] : TextHelpers.wrapped_lines(line, console_text_width).map { |l| l.chomp }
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

    # The line height as it is (19.8 at the console's size): rounding it
    # first would make a page a line longer than the lines it holds.
    def __page_lines__
      h = $args && $args.respond_to?(:grid) ? $args.grid.h.to_i : 720
      lh = @font_style.line_height_px
      lh = 1 unless lh.is_a?(Numeric) && lh >= 1
      (h - 4).idiv(lh)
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

    # True when this tick's keys and text went to the console, not the game.
    def took_input?
      @took_input ? true : false
    end

    # The instance variables a keyboard key state keeps the toggle keys in,
    # aliases resolved (circumflex is caret).
    def self.toggle_key_ivars
      @toggle_key_ivars ||= TOGGLE_KEYS.map { |k| [:"@#{KeyboardKeys.method_name_for(k)}", true] }.to_h.freeze
    end

    # Asked several times a tick, so the keys are walked without a block.
    def console_toggle_key_down?(args)
      kd = args.inputs.keyboard.key_down
      # The engine's keyboard key state reads its keys from instance
      # variables: one native pass over them answers.
      return kd.__truthy_listed_ivar__?(Console.toggle_key_ivars) if kd.instance_of?(KeyboardKeys)

      # A keyboard key state answers every toggle key.
      answers_all = kd.is_a?(KeyboardKeys)
      i = 0
      n = TOGGLE_KEYS.length
      while i < n
        k = TOGGLE_KEYS[i]
        return true if (answers_all || kd.respond_to?(k)) && kd.send(k)

        i += 1
      end
      false
    rescue StandardError
      false
    end

    # The toggle keys as the input bridge reads them during a replay: each
    # name and the key it is an alias of, with the reading-clears "!".
    def toggle_keys
      @toggle_keys ||= begin
        aliases = KeyboardKeys.respond_to?(:aliases) ? KeyboardKeys.aliases : {}
        TOGGLE_KEYS.flat_map { |k| [k, aliases[k]] }.compact.uniq.map { |k| :"#{k}!" }
      end
    end

    # Tick.

    def tick(args)
      if @disabled
        @took_input = false
        if !@disabled_notified && console_toggle_key_down?(args)
          @disabled_notified = true
          __notify__(args, 'Console is currently disabled (this message will not show up in a production build).')
        end
        return
      end
      __withdraw_exception_offer__
      render(args)
      process_inputs(args)
      # The cheap flags first: a hidden console eases nothing.
      return if @toggled_at.nil? || @disabled || !@visible || slide_progress <= 0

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

    # The notification strip, once the runtime has one.
    def __notify__(args, text)
      fwx = args.fwx
      fwx.send(:__notify__, text) if fwx.respond_to?(:__notify__, true)
    end

    # Drawing.

    def render(args)
      return nil if @toggled_at.nil?

      slide = slide_progress
      return nil if slide <= 0

      out = args.outputs.reserved
      grid = args.grid
      left = grid.left
      right = grid.right
      top = grid.top
      lh = @font_style.line_height_px
      @bottom = top - grid.h * slide
      bottom = @bottom

      out << __solid__(left, bottom, grid.w, grid.h, @background_color.mult_alpha(slide))
      out << { x: left + 20, y: bottom + __logo_rise__(args), w: 100, h: 100, path: @logo,
               a: (80 * slide).to_i }

      px = left + 10
      py = bottom + 2
      out << @font_style.label(x: px, y: py, text: prompt.text, color: @text_color.mult_alpha(slide))
      cursor = @cursor_color.mult_alpha(slide * (Math.sin(__now__ / 10) * 64 + 192) / 255)
      cx = px + prompt.cursor_x_offset
      letter_h = @font_style.letter_size[1]
      [cx, cx + 0.5].each { |x| out << __line__(x, py + 5, x, py + letter_h + 4, cursor) }

      y = py + lh * 1.5
      out << __line__(left, y, right, y, @text_color.mult_alpha(slide))
      y += lh * 0.5
      y = __render_entries__(out, @log, @log.length - @log_offset - 1, px, y, top, slide)
      if y <= top
        out << __line__(left, y, right, y, @text_color.mult_alpha(slide * 0.25))
        y += lh
        __render_entries__(out, @archived_log, @archived_log.length - 1, px, y, top, slide * 0.5)
      end

      if @log_offset > 0
        out << @font_style.label(x: right - 5, y: top - lh - 5, text: "[#{@log_offset}/#{@log.length}]",
                                 color: @text_color.mult_alpha(slide), alignment_enum: 2)
      end
      hint = Color.new(HINT_COLOR).mult_alpha(slide)
      HINTS.each do |rise, text|
        out << @font_style.label(x: right - 10, y: bottom + rise, text: text, color: hint, alignment_enum: 2)
      end
      nil
    end

    # The colour a log line is drawn in, the text drawn (without a level
    # prefix) and the alpha factor on top of the slide.
    def line_style(line)
      text = line.to_s
      if text.start_with?('!c!') && text.length >= 4 && '012345'.include?(text[3])
        level = text[3].to_i
        text = text[4..-1]
        name = LEVEL_COLOR_NAMES[level]
        return [instance_variable_get(:"@#{name}_color"), text, 1] if name
      end
      stripped = text.strip
      unstarred = text.delete('*').strip
      if (unstarred.start_with?(':') && !unstarred.include?(' ') && !unstarred.include?('=>')) ||
         stripped.start_with?('#+begin_src') || stripped.start_with?('#+end_src')
        return [@code_color, text, 1]
      end
      return [@comment_color, text, 1] if stripped.start_with?('# ')
      return [@text_color, text, 1] if text.start_with?('|')

      lower = text.downcase
      return [@error_color, text, 1] if __marked__(lower.gsub('outputsdeprecated', ''), ERROR_MARKERS)
      return [@text_color, text, 0.5] if text.start_with?('* INFO: ') && __marked__(lower, SUBDUED_INFO_MARKERS)

      unless stripped.include?('.rb')
        return [@header_color_3, text, 1] if text.start_with?('*** ')
        return [@header_color_2, text, 1] if text.start_with?('** ')
        return [@header_color, text, 1] if text.start_with?('* ')
      end
      return [@header_color, text, 1] if text.start_with?('====')

      [@text_color, text, 1]
    end

    # Whether one of the markers occurs somewhere not right after a ":".
    def __marked__(lower, markers)
      markers.any? do |marker|
        i = lower.index(marker)
        found = false
        while i && !found
          found = i == 0 || lower[i - 1] != ':'
          i = lower.index(marker, i + 1)
        end
        found
      end
    end

    # Entries from `index` back to the oldest, upwards from `y` until past
    # the top: text one line apart, sprites at their height plus 10.
    # Answers the y after the last one drawn.
    def __render_entries__(out, entries, index, x, y, top, alpha)
      lh = @font_style.line_height_px
      while index >= 0 && y <= top
        entry = entries[index]
        if entry.is_a?(Hash)
          out << { x: x, y: y, w: entry[:w], h: entry[:h], path: entry[:path], a: (255 * alpha).to_i }
          y += entry[:h].to_i + 10
        else
          color, text, factor = line_style(entry)
          color = color.mult_alpha(alpha * factor)
          cells = __text_cells__(text)
          if cells
            letter_w = @font_style.letter_size[0]
            cells.each { |(col, cell)| out << @font_style.label(x: x + col * letter_w, y: y, text: cell, color: color) }
            # A box's rule runs between its corners, on the same grid as its sides.
            if __box_rule__?(text)
              first, last = cells.first[0], cells.last[0]
              mid = y + lh - @font_style.letter_size[1] * 0.5
              out << __line__(x + first * letter_w, mid, x + (last + 0.5) * letter_w, mid, color)
            end
          else
            out << @font_style.label(x: x, y: y, text: text, color: color)
          end
          y += lh
        end
        index -= 1
      end
      y
    end

    # A line laid out in columns (runs of two or more blanks after its first
    # word, as in a report's table) as [column, text] cells, or nil; columns
    # count characters. The font is proportional, so each cell is placed at
    # its column on the letter grid or the columns would drift apart. A
    # box's rows end in a column (the names are padded), and its rules put
    # their two corners on the grid (the rule itself is drawn as a line), so
    # sides and corners meet.
    def __text_cells__(text)
      box_rule = __box_rule__?(text)
      return nil unless box_rule || text.include?('  ')

      chars = TextHelpers.chars(text)
      lead = 0
      lead += 1 while lead < chars.length && chars[lead] == ' '
      if box_rule
        last = lead + text.strip.length - 1
        return [[lead, '+'], [last, '+']]
      end
      cells = []
      from = 0
      i = lead
      while i < chars.length
        if chars[i] == ' ' && chars[i + 1] == ' '
          cells << [from, chars[from...i].join] if i > from
          i += 1 while i < chars.length && chars[i] == ' '
          from = i
        else
          i += 1
        end
      end
      cells << [from, chars[from..-1].join] if from < chars.length
      cells
    end

    def __box_rule__?(text)
      t = text.strip
      t.length > 2 && t.start_with?('+') && t.end_with?('+') && t[1..-2].each_char.all? { |c| c == '-' }
    end

    # Row 0's centre above the grid's bottom, less the logo's own offset.
    def __logo_rise__(args)
      args.layout.rect(row: 0, col: 0)[:center_y] - args.grid.bottom - 44
    end

    def __solid__(x, y, w, h, color)
      c = color.to_h
      { x: x, y: y, w: w, h: h, r: c[:r], g: c[:g], b: c[:b], a: c[:a], primitive_marker: :solid }
    end

    def __line__(x, y, x2, y2, color)
      c = color.to_h
      { x: x, y: y, x2: x2, y2: y2, r: c[:r], g: c[:g], b: c[:b], a: c[:a], primitive_marker: :line }
    end

    # Keys.

    def process_inputs(args)
      inputs = args.inputs
      keyboard = inputs.keyboard
      @took_input = false
      if console_toggle_key_down?(args)
        @took_input = true
        inputs.text.clear
        toggle
        keyboard.clear if hidden?
      end
      return nil if hidden?

      @took_input = true

      # Text typed after an Enter of the same tick is the next command's.
      texts = inputs.text
      before = keyboard.key_down.enter && keyboard.__text_before_enter__
      before = texts.length unless before && before < texts.length
      texts[0, before].each { |t| prompt.insert(t) }
      __wheel_scroll__(inputs.mouse)
      __process_keys__(keyboard)
      texts[before..-1].each { |t| prompt.insert(t) }
      inputs.text.clear
      # The game sees no keys while the console is open.
      keyboard.clear
      nil
    end

    def __process_keys__(keyboard)
      down = keyboard.key_down
      held = keyboard.key_held
      up = keyboard.key_up
      control = down.control || held.control
      word = control || down.alt || held.alt
      if down.enter
        eval_the_set_command if slide_progress > 0.5
      elsif down.v && (control || down.meta || held.meta)
        prompt.insert($fwx.ffi_misc.getclipboard.to_s)
      elsif down.home
        prompt.move_cursor_home
      elsif down.send(:end)
        prompt.move_cursor_end
      elsif down.up_arrow
        history_back
      elsif down.down_arrow
        history_forward
      elsif down.left_arrow
        word ? prompt.move_cursor_left_word : prompt.move_cursor_left
      elsif down.right_arrow
        word ? prompt.move_cursor_right_word : prompt.move_cursor_right
      elsif down.page_up || (up.b && up.control)
        scroll_up_full
      elsif down.page_down || (up.f && up.control)
        scroll_down_full
      elsif keyboard.ctrl_u || keyboard.ctrl_b
        scroll_up_half
      elsif keyboard.ctrl_d || keyboard.ctrl_f
        scroll_down_half
      elsif down.escape || keyboard.ctrl_g
        prompt.clear
        __leave_history__
      elsif down.backspace
        prompt.backspace
      elsif down.delete
        prompt.delete
      elsif down.tab
        prompt.autocomplete
      end
      nil
    end

    # A wheel notch sets an inertia that scrolls one line a tick while it
    # decays (about 13 lines for a notch); a click stops it.
    def __wheel_scroll__(mouse)
      wheel = mouse.wheel
      wy = wheel ? wheel[:y].to_f : 0
      @wheel_inertia = wy > 0 ? 1.0 : -1.0 if wy != 0
      @wheel_inertia = 0 if mouse.click
      return nil if @wheel_inertia == 0

      @wheel_inertia *= WHEEL_FRICTION
      __scroll__(@wheel_inertia > 0 ? 1 : -1)
      @wheel_inertia = 0 if @wheel_inertia.abs < WHEEL_STOP
      nil
    end

    def wheel_inertia
      @wheel_inertia
    end

    # Lines scrolled back from the newest.
    def log_offset
      @log_offset
    end

    # Once the game runs on after the exception, the command it offered
    # (resetting the game) leaves the prompt, unless the developer took it
    # up and edited it: a later Enter must not reset a running game.
    def __withdraw_exception_offer__
      return nil unless @exception_offer
      return nil if $fwx.respond_to?(:paused) && $fwx.paused

      prompt.clear if prompt.offered? && prompt.current_input_str == @exception_offer
      @exception_offer = nil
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
        lines += TextHelpers.wrapped_lines("** #{m}", console_text_width).length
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
      __history_entries__(text).reverse_each do |command|
        break if @history.length >= @max_history

        @history << command
      end
      @history.uniq!
      nil
    end

    # Other games run from this folder save to the same file: what they
    # added since this one read it stays, older than this game's commands.
    def save_history
      ffi = $fwx && $fwx.respond_to?(:ffi_file) ? $fwx.ffi_file : nil
      return nil unless ffi

      on_disk = __history_entries__(ffi.read(@history_fname) || '').reverse
      kept = (@history + (on_disk - @history)).first(@max_history)
      # A command's later lines begin with a tab, so it comes back whole.
      ffi.write_root(@history_fname, kept.reverse.map { |c| c.gsub("\n", "\n\t") }.join("\n") + "\n")
      nil
    end

    # The commands of a history file's text, oldest first.
    def __history_entries__(text)
      entries = []
      text.split("\n").each do |line|
        if line.start_with?("\t") && !entries.empty?
          entries[-1] = "#{entries[-1]}\n#{line[1..-1]}"
        elsif !line.strip.empty?
          entries << line
        end
      end
      entries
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
        prompt.offer(command)
        # What an exception offers (the reset command) is for while it
        # holds the game: see __withdraw_exception_offer__.
        @exception_offer = EXCEPTION_REASONS.include?(show_reason) ? command : nil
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
      FWX.percent_encode(path, PATH_SAFE_CHARS)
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
        past = __lines_past_console__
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
    rescue SystemExit => e
      past = nil
      # exit typed here is the quit it asks for, not an error.
      @last_command_errored = false
      $fwx.send(:__system_exit__, e) if $fwx.respond_to?(:__system_exit__, true)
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
    ensure
      __say_lines_past_console__(cmd, past) if past
    end

    def __lines_past_console__
      $fwx.respond_to?(:__log_lines_past_console__) ? $fwx.__log_lines_past_console__ : 0
    end

    # A command that logged more than a tick's worth: those lines (its
    # "-> " line among them) went to the log file and standard output
    # only, and the console says so.
    def __say_lines_past_console__(cmd, before)
      n = __lines_past_console__ - before
      return nil if n <= 0

      name = $cvars && $cvars['log.filename'] ? $cvars['log.filename'].value.to_s : ''
      file = name.empty? ? 'the log file' : (name.include?('/') ? name : "logs/#{name}")
      add_text("-> #{cmd}")
      add_text("* INFO: #{n} log line(s) of this command are not shown here: more than " \
               "#{FWX::Logging::PENDING_LOG_ENTRY_LIMIT} in one tick go straight to #{file} and to standard output.", 2)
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
        puts 'The search results above has been seen in logs/puts.log and docs/search_results.txt.'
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
