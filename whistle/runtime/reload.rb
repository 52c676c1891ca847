# Getting the game's Ruby into the VM and back in after an edit: `require`
# and `require_relative` over the native synchronous loader, the reload list
# with its per-file history and debounce, the first load of app/main.rb,
# and the hot-reload loop that compares modification times about once a
# second. Simulation thread only.
module FWX
  class Runtime
    # A failed `require`: the path and what went wrong inside it.
    class LoadError < Exception
      attr_reader :path, :inner_exception

      def initialize(path = nil, inner_exception = nil, message = nil)
        super(message || "#{path} could not be loaded.")
        @path = path
        @inner_exception = inner_exception
      end
    end

    CORE_FILES_TO_RELOAD = ['repl.rb', 'app/main.rb', 'app/repl.rb', 'app/tests.rb', 'app/test.rb',
                            'app/stdin.rb'].freeze

    # The engine's own sources, watched only when they lie beside the game.
    ENGINE_FILES_TO_RELOAD = %w[
      cvar docs help kernel_docs kernel easing top_level log math geometry geometry_docs attr_fwx attr_sprite
      object object_matrix class string entity strict_entity open_entity serialize primitive
      nil_class_false_class symbol numeric_deprecated numeric hash_deprecated hash outputs_deprecated array_docs
      array outputs outputs_docs keyboard_keys_aliases keyboard_keys keyboard mouse_keys mouse inputs controller
      inputs_docs mouse_docs recording grid layout layout_docs args_deprecated fn args args_docs
      console_font_style console_prompt console_menu console_evaluator console assert tests controller_config
      runtime/draw runtime/deprecated runtime/framerate runtime/framerate_diagnostics runtime/c_bridge
      runtime/hotload runtime/backup runtime/require runtime/async_require runtime/platform
      runtime/autocomplete runtime/texture_atlas runtime/download_stb_rb runtime/auto_test runtime/a11y
      runtime/a11y_emulation runtime/notify runtime/window runtime/developer_support api runtime runtime_docs
      readme_docs hotload_client wizards ios_wizard itch_wizard runtime/benchmark tweetcart
    ].map { |name| "whistle/#{name}.rb" }.freeze

    # A path is queued again only this many global ticks after its last event.
    REQUIRE_DEBOUNCE_TICKS = 60

    # Loading a file now.
    module Require
      def require(file)
        file = file.to_s
        main_file = !@production && file == 'app/main.rb'
        @user_modules = [] if main_file
        metadata = get_require_metadata(file)
        file = metadata[:output_file]
        __require_debug_log__("REQUIRE: Started for =#{file}=.")
        raise "#{file} does not exist." unless metadata[:file_exist]

        if !__bytecode_path__(file) && metadata[:file_with_rbc_extension_exist]
          file = metadata[:file_path_with_rbc_extension]
        elsif !@ffi_file.path_exists(file)
          raise "#{file} does not exist."
        end
        unless __bytecode_path__(file)
          result = __syntax_check__(@ffi_file.read(file) || '')
          raise "** Failed to load #{file}.\n#{result}\n\n" unless result == 'Syntax OK'
        end
        add_to_require_queue(file)
        @required_files << file unless @required_files.include?(file)
        __require_sync__(file)
        __require_debug_log__("REQUIRE: Completed for =#{file}=.")
        __record_user_modules__ if main_file
        nil
      rescue Exception => e
        raise LoadError.new(file, e, "* ERROR: Exception while requiring #{file}.\n#{e}\n#{__backtrace_text__(e)}")
      end

      def require_relative(file)
        current = @require_stack.last || 'app/main.rb'
        base = File.dirname(current)
        path = base == '.' || base.empty? ? file.to_s : File.join(base, file.to_s)
        __require_debug_log__("REQUIRE RELATIVE: Started for =#{file}=.")
        require(path)
        __require_debug_log__("REQUIRE RELATIVE: Completed for =#{file}=.")
        nil
      end

      def get_require_metadata(file)
        file = file.to_s
        rb = if file.end_with?('.rb')
               file
             elsif file.end_with?('.rbc')
               file.gsub('.rbc', '.rb')
             else
               "#{file}.rb"
             end
        rbc = "#{rb}c"
        # A bytecode name in other letter cases is its own bytecode path.
        rbc = file if __bytecode_path__(file) && !file.end_with?('.rbc')
        rb_exists = @ffi_file.path_exists(rb)
        rbc_exists = @ffi_file.path_exists(rbc)
        {
          input_file: file,
          file_exist: rb_exists || rbc_exists,
          file_path_with_rb_extension: rb,
          file_path_with_rbc_extension: rbc,
          file_with_rb_extension_exist: rb_exists,
          file_with_rbc_extension_exist: rbc_exists,
          output_file: rbc_exists ? rbc : rb
        }
      end

      # Loads the path's list entry now, at most once per global tick, so a
      # `require` followed by its own queueing loads once.
      def __require_sync__(path)
        now = __global_tick_count__
        return nil if @require_history[path] == now

        @require_history[path] = now
        @require_stack << path unless @require_stack.include?(path)
        begin
          reload_requested_ruby_files_synchronously
        ensure
          # A file that raised must not stay the base of later relative paths.
          @require_stack.delete(path)
        end
        nil
      end

      def debug_require!
        return nil if @debug_require

        @debug_require = true
        current = @require_stack.last || 'app/main.rb'
        __log__(nil, LOG_INFO, "* REQUIRE DEBUG: ~$fwx.debug_require!~ enabled in =#{current}=.")
        nil
      end

      private

      def __bytecode_path__(path)
        File.extname(path.to_s).downcase == '.rbc'
      end

      def __syntax_check__(text)
        if __answers__(@ffi_mrb, :parse)
          @ffi_mrb.parse(text)
        else
          _parse_ruby_source(text)
        end
      end

      def __require_debug_log__(text)
        return unless @debug_require

        prefix = "#{'*' * @require_stack.length} "
        __log__(nil, LOG_INFO, text.split("\n").map { |line| "#{prefix}#{line}" }.join("\n"))
      end

      def __backtrace_text__(e)
        return e.__backtrace_to_org__ if e.respond_to?(:__backtrace_to_org__)

        (e.backtrace || []).join("\n")
      end

      def __record_user_modules__
        core_names = @core_modules.map(&:name).compact
        ObjectSpace.each_object(Module) do |m|
          name = m.name
          next if name.nil? || core_names.include?(name)

          @user_modules << m unless @user_modules.include?(m)
        end
      end
    end

    # The reload list, its history and the load status of the main file.
    module AsyncRequire
      def async_require_init
        @reload_list = []
        @reload_list_history = {}
        @reload_debounce = 0
        @is_reloading = false
        @exception_occurred = false
        @require_history = {}
        @require_stack ||= []
        @required_files ||= []
        @files_reloaded ||= []
        @reloaded_files ||= []
        @debug_require = false
      end

      def add_to_require_queue(path)
        record = (@reload_list_history[path] ||= { current: {}, history: [] })
        now = __global_tick_count__
        last = record[:history][-1]
        if last && last[:global_at] + REQUIRE_DEBOUNCE_TICKS > now
          # A load that raised in an earlier tick is retried at once: its fix
          # must not wait for a window that may never open.
          return nil unless last[:event] == :processing && last[:global_at] < now
        end

        __reload_event__(path, :reload_queued)
        __log__('Engine', LOG_INFO,
                "** INFO: =#{path}= queued to load via ~require~. (#{now}, #{__tick_count__})")
        @reload_list << path unless @reload_list.include?(path)
        __require_sync__(path) if @load_status == :ready
        nil
      rescue Exception => e
        raise e, "* EXCEPTION: ~Runtime#add_to_require_queue~ failed for =#{path}=.\n#{e}"
      end

      # The native's first call: the list itself, each path now processing.
      def get_ruby_reload_list
        return [] if @reload_list.empty?

        @reload_list.each { |path| __reload_event__(path, :processing) }
        @exception_occurred = false
        @is_reloading = true
        @reload_list
      end

      # The native's last call, once a list it was handed has loaded.
      def reload_complete
        return nil unless @is_reloading

        @is_reloading = false
        unless @exception_occurred
          unpause!
          __hide_console_after_exception__
        end
        now = __global_tick_count__
        @reload_list_history.each do |path, record|
          event = record[:current][:event]
          next unless event == :processing || event == :reload_queued

          __reload_event__(path, :reload_completed)
          __log__('Engine', LOG_INFO, "* INFO: =#{path}= reloaded. (#{now}, #{__tick_count__})")
        end
        @last_reload_complete_global_at = now
        $layout.reset if $layout && __answers__($layout, :reset)
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        main_rb_loaded!
        nil
      end

      def load_main_rb
        return nil unless @load_status == :fenwhistle_started

        if @ffi_file.path_exists('app/main.rb')
          result = __syntax_check__(@ffi_file.read('app/main.rb') || '')
          if result != 'Syntax OK'
            @load_status = :main_rb_load_failed
            @load_status_exception = result
            return nil
          end
        end
        if @ffi_file.path_exists('app/main.rb') || @ffi_file.path_exists('app/main.rbc')
          begin
            require('app/main.rb')
          rescue Exception => e
            @load_status = :main_rb_load_failed
            @load_status_exception = e.to_s
          end
        else
          @load_status = :main_rb_load_failed
          @load_status_exception = 'app/main.rb not found.'
        end
        nil
      end

      def process_load_status
        return nil if @load_status == :ready || @load_status == :boot
        return nil if pending_reload?
        return nil unless main_rb_reload_completed?

        reset_all_mtimes
        @load_status = :boot
        nil
      end

      def main_rb_loaded!
        process_load_status
      end

      def pending_reload?
        return false if @load_status == :fenwhistle_started

        @reload_list_history.any? do |_, record|
          event = record[:current][:event]
          event == :reload_queued || event == :processing
        end
      end

      def main_rb_reload_completed?
        record = @reload_list_history['app/main.rb'] || @reload_list_history['app/main.rbc']
        return false unless record

        record[:history].any? { |event| event[:event] == :reload_completed }
      end

      def most_recent_reload_history(path)
        record = @reload_list_history[path]
        return nil unless record

        record[:history][-1]
      end

      def reload_history
        @reload_list_history
      end

      def reload_history_pending
        @reload_list_history.reject { |_, record| record[:current][:event] == :reload_completed }
      end

      private

      def __reload_event__(path, event)
        record = (@reload_list_history[path] ||= { current: {}, history: [] })
        entry = { path: path, global_at: __global_tick_count__, event: event }
        record[:current] = entry
        record[:history] << entry
        entry
      end

      def __hide_console_after_exception__
        return unless __answers__(@console, :visible?) && @console.visible?
        return unless __answers__(@console, :show_reason)
        return unless @console.show_reason == :exception || @console.show_reason == :exception_on_load

        if __answers__(self, :hide_console)
          hide_console
        elsif __answers__(@console, :hide)
          @console.hide
        end
      end
    end

    # Watching files and reloading what changed.
    module Hotload
      def hotload_init
        @hotload_debounce = 0
        @file_mtimes = {}
        files_to_reload.each { |file| init_mtimes(file) }
        nil
      end

      def tick_hotload
        return nil if __tick_count__ <= 0 && !@paused

        hotload_source_files
      end

      def hotload_source_files
        fps = __hotload_framerate__
        step = fps > 0 ? (60 / fps).to_i : 1
        step = 1 if step < 1
        @hotload_debounce += step
        return nil if @hotload_debounce < 60

        @hotload_debounce = 0
        files_to_reload.each { |file| reload_if_needed(file) }
        nil
      end

      def files_to_reload
        files = @rcb_release_mode ? [] : ENGINE_FILES_TO_RELOAD.dup
        files.concat(core_files_to_reload)
        files.concat(@required_files || [])
        files
      end

      def core_files_to_reload
        CORE_FILES_TO_RELOAD.dup
      end

      def init_mtimes(file)
        return nil if @file_mtimes[file]

        mtime = __file_mtime__(file)
        @file_mtimes[file] = { current: mtime, last: mtime }
        nil
      end

      def reload_if_needed(file, force = false)
        init_mtimes(file)
        entry = @file_mtimes[file]
        entry[:current] = __file_mtime__(file)
        return nil if !force && entry[:current] == entry[:last]

        begin
          @hotload_global_at = __global_tick_count__
          @load_status = :fenwhistle_started if @load_status == :main_rb_load_error_shown
          on_load_succeeded(file) if reload_ruby_file(file)
        ensure
          # A change is acted on once, whatever came of it.
          entry[:last] = entry[:current]
        end
        nil
      end

      def reload_ruby_file(file)
        ext = File.extname(file).downcase
        return false unless ext == '.rb' || ext == '.rbc'

        if Object.const_defined?(:Backup) && Backup.respond_to?(:backup_create)
          Backup.backup_create(file, ffi_file: @ffi_file, production: @production)
        end
        text = @ffi_file.read(file)
        return true if text.nil? || text.strip.empty?

        if @load_status == :main_rb_load_error_shown
          __restart_tick_counts__
          @load_status = :fenwhistle_started
        end
        if ext == '.rb'
          result = __syntax_check__(text)
          raise "** Failed to load/reload #{file}.\n#{result}\n\n" unless result == 'Syntax OK'
        end
        add_to_require_queue(file)
        __log__('Engine', LOG_DEBUG, "Reloaded #{file}. (#{__global_tick_count__})")
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        now = __global_tick_count__
        if @reload_notified_global_at != now && __answers__(self, :notify_subdued!)
          @reload_notified_global_at = now
          notify_subdued!
        end
        true
      rescue Exception => e
        pretty_print_exception_and_export!(e)
        pause!
        __show_console_for_reload__(:exception)
        false
      end

      def on_load_succeeded(file)
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        @files_reloaded << file
        @reloaded_files << file
        nil
      end

      def reset_all_mtimes
        (@file_mtimes.keys + files_to_reload).uniq.each do |file|
          mtime = __file_mtime__(file)
          @file_mtimes[file] = { current: mtime, last: mtime }
        end
        nil
      end

      def on_file_reloaded(file)
        nil
      end

      def important_instance_methods
        Object.instance_methods + dollar_sign_game_methods
      end

      def dollar_sign_game_methods
        return [] unless $game

        $game.class.instance_methods
      end

      private

      # -1 for a missing file. Asking the existence first also keeps a VM
      # booted before the file system is mounted from stat-ing anything.
      def __file_mtime__(file)
        @ffi_file.path_exists(file) ? @ffi_file.mtime(file) : -1
      end

      def __hotload_framerate__
        fps = __answers__(self, :current_framerate) ? current_framerate : @current_framerate_calc
        fps.to_i
      rescue StandardError
        60
      end

      def __show_console_for_reload__(reason)
        if __answers__(self, :show_console)
          show_console(reason)
        elsif __answers__(@console, :show)
          @console.show(reason)
        end
      end

      # The game starts over once the fixed main file loads.
      def __restart_tick_counts__
        Kernel.tick_count = -1
        Kernel.global_tick_count = -1
      end
    end

    include Require
    include AsyncRequire
    include Hotload
  end
end

# A game's plain `require` reaches the runtime's.
class Object
  def require(file)
    $fwx.require(file)
  end

  def require_relative(file)
    $fwx.require_relative(file)
  end
end
