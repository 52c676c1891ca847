# Getting the game's Ruby into the VM: `require` and `require_relative` over
# the native synchronous loader, and the lists of files the runtime watches.
# Simulation thread only.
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
      readme_docs hotload_client wizards ios_wizard itch_wizard runtime/benchmark tweetcart argument_checks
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
        unless metadata[:file_exist]
          __note_missing_require__(metadata[:file_path_with_rb_extension])
          raise "#{file} does not exist."
        end

        if !__bytecode_path__(file) && metadata[:file_with_rbc_extension_exist]
          file = metadata[:file_path_with_rbc_extension]
        elsif !@ffi_file.path_exists(file)
          raise "#{file} does not exist."
        end
        # Taken before the text is read: a save after it is a change the
        # hot-reload loop still sees.
        loaded_mtime = __file_mtime__(file)
        text = __readable_source__(file)
        unless __bytecode_path__(file)
          result = __syntax_check__(text)
          raise "** Failed to load #{file}.\n#{result}\n\n" unless result == 'Syntax OK'
        end
        # A file the running game loads for the first time is a change as
        # much as a saved one: the backups list it, so a remote copy gets it.
        if !@required_files.include?(file) && @load_status == :ready
          FWX::Backup.backup_create(file, ffi_file: @ffi_file, production: @production)
        end
        __loaded_version__(file, loaded_mtime) if add_to_require_queue(file)
        @required_files << file unless @required_files.include?(file)
        __require_sync__(file)
        __require_debug_log__("REQUIRE: Completed for =#{file}=.")
        __record_user_modules__ if main_file
        nil
      rescue SystemExit => e
        # exit in the file is the quit it asks for, not a failed load.
        raise e
      rescue Exception => e
        raise LoadError.new(file, e, "* ERROR: Exception while requiring #{file}.\n#{e}\n#{__backtrace_text__(e)}")
      end

      # Remembers which file asked for a missing one: when the missing file
      # appears, the hot-reload loop loads the asker again.
      def __note_missing_require__(path)
        requirer = @require_stack.last
        return nil if requirer.nil? || requirer == path

        (@missing_requires ||= {})[path] = requirer
        nil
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

      # The text of a file about to load. The loader passes over a file it
      # cannot read, and the parser stops at a NUL byte: either would load
      # nothing and call it loaded, so both are said instead.
      def __readable_source__(file)
        text = @ffi_file.read(file)
        raise "#{file} could not be read (it is a folder, or a file this user may not read)." if text.nil?

        nul = text.index("\0")
        if nul && !__bytecode_path__(file) && text.byteslice(0, nul).strip.empty?
          raise "#{file} could not be loaded: it begins with a NUL byte, where Ruby source ends, so none of it would run."
        end
        text
      end

      def __bytecode_path__(path)
        File.extname(path.to_s).downcase == '.rbc'
      end

      def __syntax_check__(text)
        @ffi_mrb.parse(text)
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

    include Require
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
