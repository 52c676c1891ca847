# The command-line switches the runtime acts on in the first ticks: the
# simulation speed and window scale, then the first of record, replay, eval
# and test. An eval or test file is loaded by `tick_argv` at the start of a
# Ruby tick, before the game's own.
module FWX
  class Runtime
    module ProcessARGSV
      # Called every tick by the tick chain until it has done its work.
      def process_argsv
        return nil if @argsv_processed

        switches = cli_arguments
        speed = switches[:speed].to_i.abs
        @simulation_speed = speed == 0 ? 1 : speed
        set_window_scale(switches[:scale].to_f) if switches.key?(:scale)

        __log_switches_left_out__(switches)
        if switches.key?(:speed) && !switches.key?(:record) && !switches.key?(:replay)
          log_warn("* WARNING: --speed #{switches[:speed]} was left out: it sets the simulations per tick of a " \
                   'recording or a replay, so it acts only with --record or --replay. ' \
                   'To run a game faster, call $fwx.speedup!(N) in it.')
        end
        if switches.key?(:record)
          seed = switches[:seed] || 100
          log_info("--record switch found. Recording will be started with a seed value of #{seed} (--seed).")
          start_recording(seed.to_i) if __answers__(self, :start_recording)
        elsif switches.key?(:replay)
          # The replay starts with the game's first counted tick.
          return nil if __global_tick_count__ < 0

          file = switches[:replay] || 'last_replay.txt'
          log_info("--replay switch found. Replay will be started using file [#{file}] (--replay FILENAME) " \
                   "with replay speed [#{@simulation_speed}] (--speed SPEED).")
          # Done first: a replay file that fails to parse is reported once,
          # not again in every tick.
          @argsv_processed = true
          start_replay(file, speed: @simulation_speed) if __answers__(self, :start_replay)
        elsif switches.key?(:eval)
          path = switches[:eval]
          log_info("--eval switch found. Executing code inside of #{path} before first tick executes.", 'Engine')
          @eval_path = __argv_game_file__(path)
          if switches.key?(:"no-tick")
            log_info('--no-tick switch found. Exiting.', 'Engine')
            @no_tick = true
            # No file to run: nothing else would ever end the process.
            __argv_quit__(1) unless @eval_path
          end
        elsif switches.key?(:test)
          path = switches[:test]
          log_info("--test switch found. Executing code inside of =#{path}=.")
          @test_path = __argv_game_file__(path)
          @no_tick = true
          __argv_quit__(1) unless @test_path
        end
        @argsv_processed = true
        nil
      end

      # Called at the start of every Ruby tick.
      def tick_argv
        tick_argv_eval_path
        tick_argv_test_path
      end

      def tick_argv_eval_path
        return nil unless @eval_path

        loaded = __argv_file_loaded__(@eval_path)
        if loaded.nil?
          # Nothing else would end a run without ticks.
          __argv_quit__(1) if @no_tick
          @eval_path = nil
          return nil
        end
        return nil unless loaded

        if @no_tick
          # Ticks stop before scheduled callbacks run, so waiting for them
          # would never end.
          unless @scheduled_callbacks.empty?
            log_warn("* WARNING: #{@eval_path} scheduled callbacks; they do not run under --no-tick.", 'Engine')
          end
          request_quit
        elsif quit_after_startup_eval?
          request_quit
        end
        @eval_path = nil
        nil
      end

      # The process ends with status 0 only when every test passed.
      def tick_argv_test_path
        return nil unless @test_path

        loaded = __argv_file_loaded__(@test_path)
        if loaded.nil?
          __argv_quit__(1)
          @test_path = nil
          return nil
        end
        return nil unless loaded

        # Once: an exit inside a test leaves this tick at once.
        @test_path = nil
        passed = false
        if __answers__($tests, :start)
          begin
            $tests.start
          rescue SystemExit => e
            # The exit's own status, but never success after a failure.
            @test_run_failed = true unless $tests.failed.empty?
            raise e
          end
          passed = $tests.all_passed?
        end
        # No later exit (a test's shutdown(args), an at_exit block) makes a
        # failed run end with success.
        @test_run_failed = true unless passed
        __argv_quit__(passed ? 0 : 1)
        nil
      end

      def quit_after_startup_eval?
        return false unless @no_tick
        return true if @scheduled_callbacks.empty?

        Kernel.tick_count > @scheduled_callbacks.keys.max + 1
      end

      private

      # Of these only the first given is acted on.
      EXCLUSIVE_SWITCHES = %i[record replay eval test].freeze

      # Says once which of the switches given were left out, and why.
      def __log_switches_left_out__(switches)
        return nil if @switches_left_out_logged

        @switches_left_out_logged = true
        given = EXCLUSIVE_SWITCHES.select { |name| switches.key?(name) }
        return nil if given.length < 2

        chosen = given.first
        given.drop(1).each do |name|
          value = switches[name]
          what = value.is_a?(String) && !value.empty? ? "--#{name} #{value}" : "--#{name}"
          log_warn("* WARNING: #{what} was left out: only one of --record, --replay, --eval and --test is " \
                   "acted on (the first of them in that order), and --#{chosen} was given.", 'Engine')
        end
        nil
      end

      # The game-relative path of a file named on the command line, or nil
      # (logged) when there is none. A path may be game-relative, begin with
      # "./", be absolute, or be relative to the working directory, as long
      # as it names a file inside the game folder.
      def __argv_game_file__(path)
        raise 'File does not exist: (no file was given)' if path.nil?

        relative = path
        relative = relative[2..-1] while relative.start_with?('./')
        unless relative.start_with?('/') || @ffi_file.read(relative).nil?
          return relative
        end

        game = File.expand_path(get_game_dir)
        absolute = File.expand_path(relative)
        if absolute.start_with?("#{game}/")
          inside = absolute[(game.length + 1)..-1]
          return inside unless @ffi_file.read(inside).nil?
        elsif File.exist?(absolute)
          raise "File is outside of the game folder #{game}: #{path}"
        end
        raise "File does not exist: #{path}"
      rescue Exception => e
        log_error(e.message, 'Engine')
        nil
      end

      # Ends the process after this tick with `status`.
      def __argv_quit__(status)
        @ffi_misc.exit_status = status if @ffi_misc && status != 0
        request_quit
      end

      # Requires the file the first time; true once its load completed, nil
      # (logged) when it failed to load.
      def __argv_file_loaded__(path)
        unless reload_history.key?(path)
          require(path)
          return false
        end
        record = reload_history[path]
        record[:history].any? { |event| event[:event] == :reload_completed }
      rescue SystemExit => e
        # exit in the file: the quit with its status, as anywhere.
        raise e
      rescue Exception => e
        log_error("* ERROR: #{path} failed to load.\n#{e}", 'Engine')
        # The load that raised never completes; the game runs on without
        # the file, as it does when the file is missing.
        @is_reloading = false
        nil
      end
    end

    include ProcessARGSV
  end
end
