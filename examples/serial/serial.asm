; A PIC16F877A application that reserves its serial number's words and prints the
; number each board received: "serial 1000" and CR LF on the USART, every half second.
;
; The number is four RETLW words at 0x1E00-0x1E03, byte 0 (the lowest) first, each
; RETLW 0 in this file; a production station writes each board's own bytes there:
;
;   downloader-cli --repeat -p /dev/ttyUSB0 --serial 0x1E00 --serial-file next.txt serial.hex
;
; (with --serial-start 1000 the first time, to make next.txt). docs/production.md shows
; the table and its caller, cut from this file.
;
; Assemble with gputils: gpasm --hex-format inhx8m -o serial.hex serial.asm
        processor 16f877a
        #include <p16f877a.inc>

        __CONFIG _HS_OSC & _WDT_OFF & _PWRTE_ON & _BODEN_OFF & _LVP_OFF & _CPD_OFF & _WRT_OFF & _DEBUG_OFF & _CP_OFF

        errorlevel -302                 ; the banks are selected by hand

BAUD_DIVISOR    equ     d'64'           ; 20 MHz, BRGH=1: 19231 baud, the bootloader's line
PAUSE_UNITS     equ     d'13'           ; 13 * 256 * 256 turns of 3 cycles: 0.51 s
MOST_DIGITS     equ     d'10'           ; 4294967295, the largest number of four bytes

        cblock  0x20
        number:4                        ; the serial number, lowest byte first
        digits:MOST_DIGITS              ; its decimal digits, lowest first
        index
        saved_pclath
        remainder
        bits
        pause_l, pause_h, pause_u
        endc

; The reset words. Under the project's bootloader they run from its own slot
; (0x1FF9) with PCLATH cleared, as after a reset.
        org     0x0000
        clrf    PCLATH
        goto    start

        org     0x0004
start:
        ; The bootloader leaves the USART on at 19200 baud; the program sets it up
        ; all the same, so that it runs without one too.
        bsf     STATUS,RP0              ; bank 1
        movlw   BAUD_DIVISOR
        movwf   SPBRG
        movlw   (1 << TXEN) | (1 << BRGH)
        movwf   TXSTA
        bsf     TRISC,7                 ; RC7/RX
        bcf     TRISC,6                 ; RC6/TX driven
        bcf     STATUS,RP0              ; bank 0
        movlw   (1 << SPEN) | (1 << CREN)
        movwf   RCSTA

print:
        call    read_serial
        call    send_number
        movlw   PAUSE_UNITS
        movwf   pause_u
        clrf    pause_h
        clrf    pause_l
pause:
        decfsz  pause_l,f
        goto    pause
        decfsz  pause_h,f
        goto    pause
        decfsz  pause_u,f
        goto    pause
        goto    print

; Reads the serial number's four bytes into number, lowest first. The table is in
; page 3; PCLATH is set for each call and is the caller's again before the next goto.
read_serial:
        movf    PCLATH,w
        movwf   saved_pclath            ; the caller's page
        movlw   number
        movwf   FSR
        clrf    index
read_serial_byte:
        movlw   high (serial + 1)       ; 0x1E: the table's page and its 256 words
        movwf   PCLATH
        movf    index,w                 ; W: the byte's index, 0 to 3
        call    serial
        movwf   INDF
        movf    saved_pclath,w
        movwf   PCLATH                  ; back to the caller's page: the goto below stays in it
        incf    FSR,f
        incf    index,f
        btfss   index,2                 ; four bytes read
        goto    read_serial_byte
        return

; Sends "serial ", number in decimal and CR LF. number is used up (it ends as 0).
send_number:
        movlw   digits
        movwf   FSR
        clrf    index                   ; how many digits
next_digit:
        call    divide_by_10
        movf    remainder,w
        addlw   '0'
        movwf   INDF
        incf    FSR,f
        incf    index,f
        movf    number+0,w
        iorwf   number+1,w
        iorwf   number+2,w
        iorwf   number+3,w
        btfss   STATUS,Z
        goto    next_digit

        movlw   's'
        call    transmit
        movlw   'e'
        call    transmit
        movlw   'r'
        call    transmit
        movlw   'i'
        call    transmit
        movlw   'a'
        call    transmit
        movlw   'l'
        call    transmit
        movlw   ' '
        call    transmit
send_digit:                             ; the highest digit first
        decf    FSR,f
        movf    INDF,w
        call    transmit
        decfsz  index,f
        goto    send_digit
        movlw   0x0D
        call    transmit
        movlw   0x0A
        goto    transmit

; number = number / 10, remainder = what is left: the 32 bits shifted through
; remainder one at a time, a quotient bit wherever 10 could be taken away.
divide_by_10:
        clrf    remainder
        movlw   d'32'
        movwf   bits
divide_bit:
        bcf     STATUS,C
        rlf     number+0,f
        rlf     number+1,f
        rlf     number+2,f
        rlf     number+3,f
        rlf     remainder,f
        movlw   d'10'
        subwf   remainder,w             ; C: remainder >= 10
        btfsc   STATUS,C
        movwf   remainder
        btfsc   STATUS,C
        bsf     number+0,0
        decfsz  bits,f
        goto    divide_bit
        return

; Sends W once the transmit register is free.
transmit:
        btfss   PIR1,TXIF
        goto    transmit
        movwf   TXREG
        nop                             ; TXIF follows TXREG a cycle later
        return

; The serial number's words: each RETLW 0 is a placeholder that the station replaces
; with one byte of the board's number. The table does not cross a 256-word boundary.
        org     0x1DFF
serial  addwf   PCL,f           ; W: the byte's index, 0 to 3
        retlw   0               ; 0x1E00: byte 0, the lowest
        retlw   0               ; 0x1E01: byte 1
        retlw   0               ; 0x1E02: byte 2
        retlw   0               ; 0x1E03: byte 3, the highest

        end
