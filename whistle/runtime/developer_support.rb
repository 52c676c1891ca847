# Small helpers for developers at the console and for the engine's own
# developer pages: environment and versions, reloading sprites from disk,
# measuring text and sprites, where the game lives (as a path and as a file
# URL), opening it, and timing blocks of code with an on-screen graph.
# Simulation thread only.
module FWX
  class Runtime
    module DeveloperSupport
      # Colours handed in turn to timing categories that bring none.
      TIMING_COLORS = [
        [20, 12, 28], [68, 36, 52], [48, 52, 109], [78, 74, 78], [133, 76, 48], [52, 101, 36], [208, 70, 72],
        [117, 113, 97], [89, 125, 206], [210, 125, 44], [133, 149, 161], [109, 170, 44], [210, 170, 153],
        [109, 194, 202], [218, 212, 94], [222, 238, 214]
      ].map { |r, g, b| { r: [r + 50, 255].min, g: [g + 50, 255].min, b: [b + 50, 255].min } }.freeze

      TIMING_TARGET = :__timing_prefab__
      TIMING_SIZE = 720
      # Ticks of history a category keeps, and the graph's full scale: 16 ms
      # of the slowest entry reach 640 pixels.
      TIMING_HISTORY = 240
      TIMING_MAX_SCALE = 40_000
      TIMING_FRAME_SECONDS = 0.016

      def setenv(name, value, overwrite = true)
        @ffi_misc.setenv(name, value, overwrite)
      end

      def getenv(name)
        @ffi_misc.getenv(name)
      end

      def version
        FWX::VERSION
      end

      def game_version
        cvar = $cvars && $cvars['game_metadata.version']
        cvar&.value
      end

      # The texture is read from disk again at its next use.
      def reset_sprite(path)
        @ffi_draw.unload_sprite(path)
      end

      def reset_sprites(directory: nil, indentation: 1, log: true, suppress_logging: false)
        return nil if __global_tick_count__ < 0

        log = false if suppress_logging
        directory ||= __sprites_directory__
        listing_path = __game_relative_path__(directory)
        unless __directory__?(listing_path)
          __warn_reset_sprites_skipped__(directory) if @is_resetting && !suppress_logging
          return nil
        end

        log_info("#{'*' * indentation} Resetting sprites in directory =#{directory}=") if log
        names = @ffi_file.list(listing_path)
        names = names.sort_by { |name| [name.downcase.end_with?('.png') ? 0 : 1, name] }
        names.each do |name|
          stat = @ffi_file.stat("#{listing_path}/#{name}")
          next if stat.nil?

          path = "#{directory}/#{name}"
          if stat[:file_type] == :directory
            reset_sprites(directory: path, indentation: indentation + 1, log: log, suppress_logging: suppress_logging)
          elsif stat[:file_type] == :regular && name.downcase.end_with?('.png')
            log_info("#{' ' * indentation} - #{name}") if log
            reset_sprite(path)
          end
        end
        nil
      end

      def calcspritebox(path)
        @ffi_misc.calcspritebox(path)
      end

      def get_sprite_rect(path)
        w, h = calcspritebox(path)
        FWX::Geometry.rect_props({ x: 0, y: 0, w: w, h: h })
      end

      def get_string_rect(str, sz_enum = 0, fnt = 'font.ttf', size_enum: nil, size_px: nil, font: nil)
        w, h = calcstringbox(str, sz_enum, fnt, size_enum: size_enum, size_px: size_px, font: font)
        FWX::Geometry.rect_props({ x: 0, y: 0, w: w, h: h })
      end

      def warn_array_primitives!
        $warn_array_primitives = true
      end

      def add_caller_to_puts!
        $trace_puts = true
      end

      def get_game_dir
        (@ffi_file.get_game_dir || '').strip.gsub('//', '/')
      end

      # The game directory as a path below the base directory (the form
      # the write-directory natives expect when the two coincide).
      def get_relative_game_dir
        dir = get_game_dir
        base = get_base_dir
        if !base.empty? && dir.start_with?(base)
          dir = dir[base.length..-1]
          # A base directory written without its final separator.
          dir = dir[1..-1] if dir.start_with?('/') && !base.end_with?('/')
        end
        dir = dir[2..-1] if dir.start_with?('./') || dir.start_with?(".\\")
        dir
      end

      # "file://" and the game directory's absolute path joined with `extra`
      # (a path relative to the game directory), blanks written as %20.
      def get_game_dir_url(extra = '')
        __file_url__(get_absolute_game_dir, extra)
      end

      # The game directory as an absolute path (a relative one is below the
      # base directory), without a final separator.
      def get_absolute_game_dir
        dir = get_game_dir
        unless dir.start_with?('/')
          dir = dir[2..-1] if dir.start_with?('./')
          dir = "#{get_base_dir.chomp('/')}/#{dir}"
        end
        dir.chomp('/')
      end

      # The same for the base directory, where the engine writes its own
      # files (the exported docs, the source backups): it holds the game
      # folder only when the game lies inside the installation.
      def get_base_dir_url(extra = '')
        __file_url__(File.expand_path(get_base_dir), extra)
      end

      def open_game_dir(extra = '')
        openurl(get_game_dir_url(extra))
      end

      def open_base_dir(extra = '')
        openurl(get_base_dir_url(extra))
      end

      # The exported pages; before the export there is nothing to open, so
      # say how to make them.
      def open_docs
        unless @ffi_file.path_exists('docs/static/docs.html')
          log_warn("* WARNING: The documentation has not been exported yet (=docs/static/docs.html= does not exist).\n" \
                   "Run ~export_docs!~ at the console, then press docs again.")
          return nil
        end
        openurl(get_base_dir_url('docs/static/docs.html'))
      end

      def export_docs!
        if __answers__(Kernel, :export_docs!)
          Kernel.export_docs!
        else
          log_warn('* WARNING: The documentation cannot be exported by this build.')
          nil
        end
      end

      # Times the block under `category` (its source location by default)
      # for the graph drawn after the tick; answers the block's result.
      def capture_timings(category: nil, color: nil, &block)
        raise ArgumentError, 'capture_timings needs a block.' unless block

        if category.nil?
          location = block.respond_to?(:source_location) ? block.source_location : nil
          category = location ? location.join(':') : 'capture_timings'
        end
        return yield if @production

        @capture_timings_invoked = true
        data = @capture_timings_data
        record = data[category]
        if record.nil?
          record = { color: TIMING_COLORS[data.length % TIMING_COLORS.length], entries: [] }
          data[category] = record
        end
        entries = record[:entries]
        entries.shift if entries.length > TIMING_HISTORY
        started = Time.now
        result = yield
        elapsed = (Time.now - started).to_f
        record[:color] = color unless color.nil?
        entries << { at: Kernel.tick_count, ms_elapsed: elapsed }
        result
      end

      def tick_capture_timings_before
        @capture_timings_invoked = false
        @capture_timings_data.clear if @hotload_global_at && __global_tick_count__ - 1 == @hotload_global_at
        nil
      end

      def tick_capture_timings_after
        if @production || !@capture_timings_invoked
          @capture_timings_data.clear
          return nil
        end

        now = Kernel.tick_count
        @capture_timings_data.each_value do |record|
          record[:entries].reject! { |e| now - e[:at] > TIMING_HISTORY }
        end
        __draw_timing_graph__
        nil
      end

      private

      # "file://" and `dir` joined with `extra`, blanks written as %20.
      def __file_url__(dir, extra)
        dir = dir.chomp('/')
        path = extra.to_s.empty? ? dir : "#{dir}/#{extra}"
        "file://#{path.gsub(' ', '%20')}"
      end

      def __sprites_directory__
        cvar = $cvars && $cvars['game_metadata.sprites_directory']
        value = cvar&.value
        value.is_a?(String) && !value.strip.empty? ? value.strip : 'sprites'
      end

      def __directory__?(path)
        stat = @ffi_file.stat(path)
        !stat.nil? && stat[:file_type] == :directory
      end

      # Once a run: a game without the folder would hear it at every reset.
      def __warn_reset_sprites_skipped__(directory)
        return if @reset_sprites_skip_warned

        @reset_sprites_skip_warned = true
        log_warn("* WARNING: ~FWX.reset_sprites~ skipped during FWX.reset.\n" \
                 "The directory =#{directory}= does not exist. To reset the sprites of another directory,\n" \
                 "call ~reset_sprites~ from your game's ~reset~ method:\n\n" \
                 "#+begin_src\n" \
                 "  def reset args\n" \
                 "    args.fwx.reset_sprites directory: \"path/to/sprites\"\n" \
                 "  end\n" \
                 "#+end_src\n")
      end

      def __draw_timing_graph__
        outputs = @args.outputs
        target = @args.render_target(TIMING_TARGET)
        target.w = TIMING_SIZE
        target.h = TIMING_SIZE
        target.background_color = [0, 0, 0, 0]
        target.tick if __answers__(target, :tick)
        __draw_timing_target_first__(target, outputs)

        offset = @args.grid.origin_name == :bottom_left ? 0 : -TIMING_SIZE.idiv(2)
        longest = 0
        @capture_timings_data.each_value do |record|
          record[:entries].each { |e| longest = e[:ms_elapsed] if e[:ms_elapsed] > longest }
        end
        @current_scale ||= TIMING_MAX_SCALE
        @target_scale = longest > 0 ? [TIMING_MAX_SCALE * TIMING_FRAME_SECONDS / longest, TIMING_MAX_SCALE].min : TIMING_MAX_SCALE
        @current_scale += (@target_scale - @current_scale) / 10
        scale = @current_scale

        red = { r: 255, g: 0, b: 0 }
        dark_green = { r: 0, g: 128, b: 0 }
        green = { r: 0, g: 255, b: 0 }
        [[0.016 * scale, red], [0.012 * scale, dark_green], [0.008 * scale, green], [0.004 * scale, dark_green],
         [1, green]].each do |y, c|
          target.lines << { x: offset, y: y + offset, x2: TIMING_SIZE + offset, y2: y + offset }.merge(c)
        end

        @capture_timings_data.each_with_index do |(category, record), n|
          c = __timing_color__(record[:color]) || TIMING_COLORS[n % TIMING_COLORS.length]
          text = category.to_s
          label_y = TIMING_SIZE - 80 + offset
          target.labels << { x: 9 + offset, y: label_y - 1, text: text, anchor_y: n + 0.5, r: 0, g: 0, b: 0 }
          target.labels << { x: 8 + offset, y: label_y, text: text, anchor_y: n + 0.5, r: c[:r], g: c[:g], b: c[:b] }
          record[:entries].each_with_index do |e, i|
            x = 3 * i + offset
            y = e[:ms_elapsed] * scale + offset
            target.solids << { x: x, y: y, w: 4, h: 4, r: 0, g: 0, b: 0 }
            target.solids << { x: x + 1, y: y + 1, w: 2, h: 2, r: c[:r], g: c[:g], b: c[:b] }
          end
        end

        grid = @args.grid
        center_x = grid.origin_name == :bottom_left ? grid.w / 2 : 0
        center_y = grid.origin_name == :bottom_left ? grid.h / 2 : 0
        outputs.debug << { x: center_x - TIMING_SIZE.idiv(2), y: center_y - TIMING_SIZE.idiv(2), w: TIMING_SIZE,
                           h: TIMING_SIZE, path: TIMING_TARGET }
      end

      # A colour as a Hash or as an Array of r, g, b.
      def __timing_color__(color)
        return nil if color.nil?
        return { r: color[0], g: color[1], b: color[2] } if color.is_a?(Array)

        { r: color[:r] || 0, g: color[:g] || 0, b: color[:b] || 0 }
      end

      # The graph is made after the game's passes were queued: it moves in
      # front of the screen so the screen draws this tick's picture.
      def __draw_timing_target_first__(target, outputs)
        passes = @args.passes
        screen = passes.index { |p| p.equal?(outputs) }
        return if screen.nil?

        at = passes.index { |p| p.equal?(target) }
        return if at.nil? || at < screen

        passes.delete_at(at)
        passes.insert(screen, target)
      end
    end

    include DeveloperSupport
    # The game calls these through args.fwx.
    public :speedup!, :slowmo!, :slowdown!
  end
end
